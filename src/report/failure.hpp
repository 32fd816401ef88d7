// Why a run cannot go on: the one value every step of a run returns on failure, and the one place
// that prints it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/sys_errors.hpp"
#include "report/messages.hpp"

namespace mendro {

struct Failure {
  // The line that leads.
  enum class Lead : std::uint8_t {
    ErrorName,        // "error: <name>"
    DestinationCheck, // the presence test's own line, with the name
    MetadataParse,    // the embedded metadata's own line, with the name
    Guidance,         // no usable base directory: the guidance on the override variable, no name
    Untrusted,        // the refusal's one line, no name
  };
  Error error;
  Lead lead = Lead::ErrorName;
  std::vector<Problem> problems{}; // the "[!] " lines that follow
  std::uint64_t decode_code = 0;   // not 0: the decoder's line comes first
  std::optional<Distrust> distrust{}; // Untrusted: what is refused
};

template <typename T = void>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> failure(Error error, std::vector<Problem> problems = {}) {
  return std::unexpected(Failure{.error = error, .lead = Failure::Lead::ErrorName, .problems = std::move(problems)});
}
// Where a system call's failure ends the run: the name its operation's table gives the code leads.
inline std::unexpected<Failure> failure(const SysError& error, std::vector<Problem> problems = {}) {
  return failure(error.name(), std::move(problems));
}
inline std::unexpected<Failure> failure(Error error, Problem problem) {
  std::vector<Problem> problems;
  problems.push_back(std::move(problem));
  return failure(error, std::move(problems));
}

inline std::unexpected<Failure> refusal(Distrust distrust) {
  return std::unexpected(
      Failure{.error = Error::AccessDenied, .lead = Failure::Lead::Untrusted, .distrust = std::move(distrust)});
}

// Its lines on standard error. OWN_PATH stands in for a problem without a path; APPLICATION and
// VARIABLE (its override variable) fill the guidance and the remedies.
void print_failure(const Failure& failure, std::string_view own_path, std::string_view application,
                   std::string_view variable);

} // namespace mendro
