#include "metadata/version.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace mendro {
namespace {

struct ParseCase {
  std::string_view text;
  std::uint64_t major, minor, patch;
  // Expected without the leading hyphen or plus; nullopt means that the text has no such part,
  // which is not the same as an empty one.
  std::optional<std::string> pre, build;
};

TEST(Version, Parses) {
  constexpr auto none = std::nullopt;
  // The first hyphen ahead of any plus starts the pre-release part and later ones belong to it, so
  // 1.2.3-- has the pre-release "-". The 64-bit limit and the ban on leading zeros hold for core
  // numbers and all-digit pre-release identifiers; build identifiers such as 01 are kept as text.
  const ParseCase cases[] = {
      {"0.1.0", 0, 1, 0, none, none},
      {"1.2.3-rc.1+build.7", 1, 2, 3, "rc.1", "build.7"},
      {"1.2.3+build-7", 1, 2, 3, none, "build-7"},
      {"1.2.3-rc-1", 1, 2, 3, "rc-1", none},
      {"0.0.0", 0, 0, 0, none, none},
      {"1.2.3-0", 1, 2, 3, "0", none},
      {"1.2.3-0a", 1, 2, 3, "0a", none},
      {"1.2.3+01", 1, 2, 3, none, "01"},
      {"1.2.3--", 1, 2, 3, "-", none},
      {"1.2.3-a-+b-", 1, 2, 3, "a-", "b-"},
      {"1.2.3-x.7.z.92", 1, 2, 3, "x.7.z.92", none},
      {"1.2.3+-.0.00", 1, 2, 3, none, "-.0.00"},
      {"10.20.30", 10, 20, 30, none, none},
      {"16.1.2", 16, 1, 2, none, none},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, none, none},
      {"0.18446744073709551615.18446744073709551615", 0, UINT64_MAX, UINT64_MAX, none, none},
      {"1.0.0-18446744073709551615", 1, 0, 0, "18446744073709551615", none},
      {"1.0.0-018446744073709551616a", 1, 0, 0, "018446744073709551616a", none}, // not numeric
      {"1.0.0+18446744073709551616", 1, 0, 0, none, "18446744073709551616"},
  };
  for (const auto& c : cases) {
    auto v = parse_app_version(c.text);
    ASSERT_TRUE(v) << c.text << ": " << error_name(v.error());
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
  }
}

TEST(Version, Rejects) {
  using enum ErrorName;
  const std::pair<std::string_view, Error> cases[] = {
      {"", InvalidVersion},
      {"1.2", InvalidVersion},
      {"1.2.3.4", InvalidVersion},
      {"1", InvalidVersion},
      {".1.2.3", InvalidVersion},
      {"1..3", InvalidVersion},
      {"1.2.", InvalidVersion},
      {".1.2", InvalidVersion},
      {"1.2.3 ", InvalidVersion},
      {" 1.2.3", InvalidVersion},
      {"v1.2.3", InvalidVersion},
      {"1.2.x", InvalidVersion},
      {"01.2.3", InvalidVersion},
      {"1.02.3", InvalidVersion},
      {"1.2.03", InvalidVersion},
      {"00.0.0", InvalidVersion},
      {"1.2.3-01", InvalidVersion},
      {"1.2.3-rc.01", InvalidVersion},
      {"1.2.3-", InvalidVersion},
      {"1.2.3+", InvalidVersion},
      {"1.2.3-+b", InvalidVersion},
      {"1.2.3-a+", InvalidVersion},
      {"1.2.3-a..b", InvalidVersion},
      {"1.2.3-a.", InvalidVersion},
      {"1.2.3-.a", InvalidVersion},
      {"1.2.3+a..b", InvalidVersion},
      {"1.2.3+a.", InvalidVersion},
      {"1.2.3_4", InvalidVersion},
      {"1.2.3-a_b", InvalidVersion},
      {"1.2.3+a_b", InvalidVersion},
      {"1.2.3+a+b", InvalidVersion},
      {"1.2.3-a b", InvalidVersion},
      {"1.2.3-\xC3\xA9", InvalidVersion},
      {"-1.2.3", InvalidVersion},
      {"+1.2.3", InvalidVersion},
      {"1.2-3.4", InvalidVersion},
      {"1.2.+3", InvalidVersion},
      {"18446744073709551616.0.0", Overflow},
      {"0.18446744073709551616.0", Overflow},
      {"0.0.99999999999999999999", Overflow},
      {"1.0.0-18446744073709551616", Overflow},
      {"1.0.0-alpha.18446744073709551616", Overflow},
      // The count of core components is checked before any number.
      {"18446744073709551616.0", InvalidVersion},
      // Components are taken in turn: the first bad one decides.
      {"18446744073709551616.x.0", Overflow},
      {"x.18446744073709551616.0", InvalidVersion},
      // A component that holds a non-digit is invalid, whatever its digits' value.
      {"0.0.99999999999999999999x", InvalidVersion},
      // The core is checked before the pre-release part.
      {"01.0.0-18446744073709551616", InvalidVersion},
  };
  for (const auto& [text, error] : cases) {
    auto v = parse_app_version(text);
    ASSERT_FALSE(v) << "'" << text << "' parsed";
    EXPECT_EQ(error_name(v.error()), error_name(error)) << "'" << text << "'";
  }
}

// A failed parse is reported without stopping, since gtest's fatal ASSERT macros cannot be used in
// a function that returns a value. The caller then gets a default AppVersion, so a comparison that
// fails after such a report may be only its consequence.
AppVersion parsed(std::string_view text) {
  auto v = parse_app_version(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(AppVersion{});
}

TEST(Version, OrderChain) {
  // Strictly ascending, with no two equal entries: the loops take positions as ranks, so a new
  // entry must go in its exact place.
  const std::vector<std::string_view> chain = {
      "0.9.9",        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
      "1.0.1",        "1.1.0",         "2.0.0",
  };
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      // For 1.0.0-beta.2 at 4 and 1.0.0-beta.11 at 5, 4 <=> 5 is less, which holds only if 2 and
      // 11 are compared as numbers. The full double loop also covers each pair reversed and each
      // entry against itself.
      auto expected = i <=> j;
      EXPECT_EQ(compare_versions(parsed(chain[i]), parsed(chain[j])), expected) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(Version, Pairs) {
  using std::strong_ordering;
  // Build parts do not count. All-digit identifiers compare by value and rank below others, so 2
  // is less than 10; the others compare byte by byte, so a2 is greater than a10.
  const struct {
    std::string_view a, b;
    strong_ordering order;
  } cases[] = {
      {"1.0.0", "1.0.0+anything", strong_ordering::equal},
      {"1.0.0+a", "1.0.0+b", strong_ordering::equal},
      {"1.0.0-alpha+x", "1.0.0-alpha+y", strong_ordering::equal},
      {"1.0.0-2", "1.0.0-10", strong_ordering::less},
      {"1.0.0-a2", "1.0.0-a10", strong_ordering::greater},
      {"1.0.0-999", "1.0.0-a", strong_ordering::less},
      {"1.0.0-Beta", "1.0.0-alpha", strong_ordering::less},
      {"1.0.0--", "1.0.0-0", strong_ordering::greater}, // "-" is not numeric
      {"1.0.0-a-", "1.0.0-a0", strong_ordering::less},  // hyphen before digits
      {"1.0.0-aZ", "1.0.0-a0", strong_ordering::greater},
      {"1.0.0-abc", "1.0.0-ab", strong_ordering::greater},
      {"1.0.0-a.b", "1.0.0-a", strong_ordering::greater},
      {"1.0.0-a.1", "1.0.0-a.b", strong_ordering::less},
      {"1.0.0-18446744073709551615", "1.0.0-18446744073709551614", strong_ordering::greater},
      {"1.0.0-0", "1.0.0-0", strong_ordering::equal},
      {"18446744073709551615.0.0", "18446744073709551614.99.99", strong_ordering::greater},
      {"1.10.0", "1.9.0", strong_ordering::greater},
      {"1.0.10", "1.0.9", strong_ordering::greater},
      {"0.2.0", "0.1.0", strong_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(parsed(c.a), parsed(c.b)), c.order) << c.a << " vs " << c.b;
    // Swapping the sides must reverse the result: 0 <=> less is greater, and equal stays equal.
    EXPECT_EQ(compare_versions(parsed(c.b), parsed(c.a)), 0 <=> c.order) << c.b << " vs " << c.a;
  }
}

TEST(Version, CompareBeyondParsedValues) {
  // Records built by hand may hold numeric identifiers longer than 64 bits or with leading zeros.
  AppVersion a{1, 0, 0, "99999999999999999999999", std::nullopt};
  // As text a would be the greater, since 9 comes after 1; the expected less shows that the value
  // decides.
  AppVersion b{1, 0, 0, "100000000000000000000000", std::nullopt};
  EXPECT_EQ(compare_versions(a, b), std::strong_ordering::less);
  // Leading zeros do not change the value, though the parser would refuse 1.0.0-007.
  AppVersion c{1, 0, 0, "007", std::nullopt}, d{1, 0, 0, "7", std::nullopt};
  EXPECT_EQ(compare_versions(c, d), std::strong_ordering::equal);
}

} // namespace
} // namespace mendro
