// For the tests of keys, signatures, manifests and update settings: keys, the real minisign to check
// them against, and texts changed in one place.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/random.hpp"
#include "format/minisign.hpp"
#include "format/read_error.hpp"
#include "support/child.hpp"

namespace mendro::testutil {

// A key pair of its own for each call.
inline minisign::SecretKey fresh_key() {
  crypto::Bytes<crypto::kSeedSize> seed{};
  minisign::KeyId id{};
  if (!fill_random_bytes(seed) || !fill_random_bytes(id)) throw std::runtime_error("no random bytes");
  return minisign::make_secret_key(seed, id);
}

// Debian's minisign, or empty where it is not installed.
inline constexpr const char* kMinisign = MENDRO_MINISIGN;

#define SKIP_WITHOUT_MINISIGN()                                                                                        \
  if (std::string(testutil::kMinisign).empty()) GTEST_SKIP() << "minisign is not installed (scripts/install-deps)"

// minisign with ARGS, INPUT on its standard input (its password prompts read from there).
inline ChildResult minisign(std::vector<std::string> args, std::string input = "") {
  return run_child(kMinisign, {.args = std::move(args),
                               .env = environment_with({}),
                               .input = ChildOptions::Input::Bytes,
                               .stdin_bytes = std::move(input)});
}

// TEXT with its first FROM replaced by TO (which must be there).
inline std::string with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + std::string(from) + " in the text");
  return text.replace(at, from.size(), to);
}

// A text that a reader must refuse with ERROR at MEMBER.
struct ReadCase {
  const char* name;
  std::string text;
  Error error;
  std::string member;
};

// Whether READ, of the text of C, failed as C says.
template <typename T>
void expect_read_error(const ReadResult<T>& read, const ReadCase& c) {
  ASSERT_FALSE(read) << c.name;
  EXPECT_EQ(error_name(read.error().error), error_name(c.error)) << c.name;
  EXPECT_EQ(read.error().member, c.member) << c.name;
}

} // namespace mendro::testutil
