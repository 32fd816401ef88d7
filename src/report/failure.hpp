// Why a run cannot go on: the one value every step of a run returns on failure, and the one place
// that prints it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "report/messages.hpp"

namespace mendro {

// The error whole (its name, and the call and the system's code where one failed), with the lines
// that go with it.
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
  std::vector<Problem> problems{};     // the "[!] " lines that follow
  DecodeCode decode_code = DecodeCode::Ok; // not Ok: the decoder's line comes first
  std::optional<Distrust> distrust{};  // Untrusted: what is refused
  std::string path{};                  // where the call failed, for a step that walks paths
  // Not 0: the unpacking's memory was short of this for one block; the line that says so, with
  // memory_room, follows the error line.
  std::uint64_t memory_needed = 0;
  std::uint64_t memory_room = 0;

  // An error that ends the run as it is: a step passes on what failed below it unchanged.
  Failure(Error error, Lead lead = Lead::ErrorName) : error(error), lead(lead) {} // NOLINT
};

template <typename T = void>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> failure(Error error, std::vector<Problem> problems = {}) {
  Failure f(error);
  f.problems = std::move(problems);
  return std::unexpected(std::move(f));
}
inline std::unexpected<Failure> failure(Error error, Problem problem) {
  std::vector<Problem> problems;
  problems.push_back(std::move(problem));
  return failure(error, std::move(problems));
}

inline std::unexpected<Failure> refusal(Distrust distrust) {
  Failure f(Error::AccessDenied, Failure::Lead::Untrusted);
  f.distrust = std::move(distrust);
  return std::unexpected(std::move(f));
}

// Its lines on standard error. OWN_PATH stands in for a problem without a path; APPLICATION and
// VARIABLE (its override variable) fill the guidance and the remedies.
void print_failure(const Failure& failure, std::string_view own_path, std::string_view application,
                   std::string_view variable);

} // namespace mendro
