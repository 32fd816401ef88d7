// parse_app_version and compare_versions. The input holds up to three version texts separated by
// line feeds. A text that parses must print back to itself (nothing is normalised) and satisfy the
// grammar checked here independently; the precedence order must be reflexive, antisymmetric and
// transitive over the parsed triples and agree with a reference written from the rules.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "metadata/version.hpp"

namespace {

using mendro::AppVersion;

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}
// Fits in 64 bits unsigned: at most 20 digits and not above the largest value (no leading zeros).
bool fits(std::string_view d) { return d.size() < 20 || (d.size() == 20 && d <= "18446744073709551615"); }

std::string text_of(const AppVersion& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (v.pre) s += "-" + *v.pre;
  if (v.build) s += "+" + *v.build;
  return s;
}

// Reference precedence, identifiers compared as the rules say, numbers by length then bytes.
int reference_compare(const AppVersion& a, const AppVersion& b) {
  auto num = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = num(a.major, b.major)) return c;
  if (int c = num(a.minor, b.minor)) return c;
  if (int c = num(a.patch, b.patch)) return c;
  if (!a.pre && !b.pre) return 0;
  if (!a.pre) return 1;
  if (!b.pre) return -1;
  auto x = split(*a.pre, '.'), y = split(*b.pre, '.');
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    bool xn = digits(x[i]), yn = digits(y[i]);
    int c = 0;
    if (xn && yn) c = x[i].size() != y[i].size() ? (x[i].size() < y[i].size() ? -1 : 1) : x[i].compare(y[i]);
    else if (xn) c = -1;
    else if (yn) c = 1;
    else c = x[i].compare(y[i]);
    if (c) return c < 0 ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

// What the grammar says of a text: 0 valid, 1 InvalidVersion, 2 Overflow (the first failure in
// the order of the parse: core count, core components, pre-release, build).
int grammar(std::string_view text) {
  auto extra = text.find_first_of("-+");
  auto core = split(text.substr(0, extra), '.');
  if (core.size() != 3) return 1;
  for (auto c : core) {
    if (!digits(c) || (c.size() > 1 && c[0] == '0')) return 1;
    if (!fits(c)) return 2;
  }
  if (extra == std::string_view::npos) return 0;
  std::string_view rest = text.substr(extra + 1), pre, build;
  bool has_pre = false, has_build = false;
  if (text[extra] == '-') {
    auto plus = rest.find('+');
    pre = rest.substr(0, plus);
    has_pre = true;
    if (plus != std::string_view::npos) build = rest.substr(plus + 1), has_build = true;
  } else {
    build = rest, has_build = true;
  }
  if (has_pre)
    for (auto id : split(pre, '.')) {
      if (!identifier(id)) return 1;
      if (digits(id) && id.size() > 1 && id[0] == '0') return 1;
      if (digits(id) && !fits(id)) return 2;
    }
  if (has_build)
    for (auto id : split(build, '.'))
      if (!identifier(id)) return 1;
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto texts = split(input, '\n');
  if (texts.size() > 3) texts.resize(3);

  std::vector<AppVersion> parsed;
  for (auto text : texts) {
    auto version = mendro::parse_app_version(text);
    const int expected = grammar(text);
    if (version) {
      FUZZ_CHECK(expected == 0);
      FUZZ_CHECK(text_of(*version) == text);
      FUZZ_CHECK(!version->pre || !version->pre->empty());
      FUZZ_CHECK(!version->build || !version->build->empty());
      parsed.push_back(*version);
    } else {
      FUZZ_CHECK(expected != 0);
      FUZZ_CHECK(version.error() == (expected == 2 ? mendro::Error::Overflow : mendro::Error::InvalidVersion));
    }
  }

  for (const auto& a : parsed) {
    FUZZ_CHECK(mendro::compare_versions(a, a) == std::strong_ordering::equal);
    for (const auto& b : parsed) {
      const int ab = sign(mendro::compare_versions(a, b)), ba = sign(mendro::compare_versions(b, a));
      FUZZ_CHECK(ab == -ba);
      FUZZ_CHECK(ab == reference_compare(a, b));
      // The build part never counts.
      AppVersion bare = a;
      bare.build.reset();
      FUZZ_CHECK(sign(mendro::compare_versions(bare, b)) == ab);
      for (const auto& c : parsed) {
        const int bc = sign(mendro::compare_versions(b, c)), ac = sign(mendro::compare_versions(a, c));
        if (ab <= 0 && bc <= 0) FUZZ_CHECK(ac <= 0);
        if (ab == 0 && bc == 0) FUZZ_CHECK(ac == 0);
      }
    }
  }
  return 0;
}
