/*
 * Looks names up in a hand-made, null-terminated block of environment entries. The first entry
 * whose whole name matches wins, case counts, and the value is everything after the first equals
 * sign.
 */
#include "core/environment.hpp"

#include <gtest/gtest.h>
#include <optional>

#include <string>
#include <vector>

namespace mendro {
namespace {

TEST(EnvironmentLookup, FirstOccurrenceEmptyValueAndEqualsInName) {
  const char* entries[] = {
      "HOME=/home/first", "EMPTY=", "HOME=/home/second", "A=B=C", "home=/lower", "NOEQUALS", "X", nullptr};
  Environment env{const_cast<char* const*>(entries)};

  EXPECT_EQ(env.lookup("HOME"), std::optional<std::string_view>("/home/first"));
  auto empty = env.lookup("EMPTY");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(env.lookup("A"), std::optional<std::string_view>("B=C")); // value runs to the end
  EXPECT_EQ(env.lookup("A=B"), std::nullopt);                         // a name with "=" is never found
  EXPECT_EQ(env.lookup("home"), std::optional<std::string_view>("/lower"));
  // A mere prefix of a name must not match.
  EXPECT_EQ(env.lookup("HOM"), std::nullopt);
  EXPECT_EQ(env.lookup("NOEQUALS"), std::nullopt);
  EXPECT_EQ(env.lookup("X"), std::nullopt);
  EXPECT_EQ(env.lookup("MISSING"), std::nullopt);

  // An Environment without a block finds nothing and does not fail.
  Environment none{};
  EXPECT_EQ(none.lookup("HOME"), std::nullopt);
}

} // namespace
} // namespace mendro
