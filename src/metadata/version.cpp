/*
 * Parses a version text into an AppVersion and orders two of them. parse_app_version cuts the text
 * at its first "-" or "+", reads exactly three numbers before the cut and checks the identifiers
 * after it. The core numbers are kept as 64-bit values, but the pre-release part stays text, so
 * compare_versions hands it to compare_pre, which splits it again and compares piece by piece.
 */
#include "metadata/version.hpp"

#include <algorithm>
#include <array>

#include "core/try.hpp"

namespace mendro {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_byte(char c) { return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-'; }
// True for an empty text as well, so callers test for emptiness themselves.
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// The decimal value of a text of one or more ASCII digits, or Overflow beyond 64 bits.
Result<std::uint64_t> decimal_value(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit against the limit without computing it, since the product could
    // wrap. With value 1844674407370955161, a digit of 5 gives exactly UINT64_MAX and passes,
    // while 6 makes the right side 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return fail(Error::Overflow);
    value = value * 10 + digit;
  }
  return value;
}

// A version core component or a numeric pre-release identifier: digits, no leading zero.
Result<std::uint64_t> number(std::string_view text) {
  if (text.empty() || !all_digits(text)) return fail(Error::InvalidVersion);
  // A lone "0" is a valid number; "01" is not.
  if (text.size() > 1 && text.front() == '0') return fail(Error::InvalidVersion);
  return decimal_value(text);
}

// Calls f on each piece of text between full stops (an empty text gives one empty piece), stopping
// at the first error.
template <typename F>
Result<> for_each_identifier(std::string_view text, F&& f) {
  for (;;) {
    auto dot = text.find('.');
    auto result = f(text.substr(0, dot));
    if (!result) return result;
    // Has to come before the removal: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (dot == std::string_view::npos) return {};
    text.remove_prefix(dot + 1);
  }
}

// With numeric_rules, "rc.01" is refused for its leading zero and an all-digit identifier beyond
// 64 bits is an Overflow; without them both pass. Empty identifiers are refused either way.
Result<> check_identifiers(std::string_view part, bool numeric_rules) {
  return for_each_identifier(part, [&](std::string_view id) -> Result<> {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_byte)) return fail(Error::InvalidVersion);
    if (numeric_rules && all_digits(id)) {
      MENDRO_TRYV(number(id));
    }
    return {};
  });
}

// Compares two digit strings as unbounded numbers.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  a = strip(a);
  b = strip(b);
  // Without leading zeros the longer number is the larger: "10" beats "9", though byte order alone
  // would say otherwise.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0; // equal lengths of digits: byte order is numeric order
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  // string_view::compare is char_traits<char>::compare, which compares as unsigned char.
  return a.compare(b) <=> 0;
}

// The first differing pair of identifiers decides, and a numeric one ranks below a textual one:
// "alpha.1" is less than "alpha.beta".
std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  for (;;) {
    auto a_dot = a.find('.'), b_dot = b.find('.');
    std::string_view a_id = a.substr(0, a_dot), b_id = b.substr(0, b_dot);
    bool a_num = !a_id.empty() && all_digits(a_id), b_num = !b_id.empty() && all_digits(b_id);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_num && b_num) order = compare_numeric(a_id, b_id);
    else if (a_num) order = std::strong_ordering::less;
    else if (b_num) order = std::strong_ordering::greater;
    else order = compare_bytes(a_id, b_id);
    if (order != 0) return order;
    bool a_more = a_dot != std::string_view::npos, b_more = b_dot != std::string_view::npos;
    // All pieces so far were equal, so the text that goes on is greater: "alpha" is less than
    // "alpha.1". If both end here, they are equal.
    if (!a_more || !b_more) return a_more <=> b_more;
    a.remove_prefix(a_dot + 1);
    b.remove_prefix(b_dot + 1);
  }
}

} // namespace

Result<AppVersion> parse_app_version(std::string_view text) {
  // The first of the two signs decides what follows: in "1.2.3+a-b" the "-" belongs to the build
  // part.
  auto extra = text.find_first_of("-+");
  std::string_view core = text.substr(0, extra);

  std::array<std::string_view, 3> components;
  std::size_t count = 0;
  auto counted = for_each_identifier(core, [&](std::string_view piece) -> Result<> {
    // Refuses a fourth piece before it would be written past the end of the array.
    if (count == components.size()) return fail(Error::InvalidVersion);
    components[count++] = piece;
    return {};
  });
  if (!counted || count != components.size()) return fail(Error::InvalidVersion);

  AppVersion version;
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < components.size(); ++i) {
    auto value = MENDRO_TRY(number(components[i]));
    *numbers[i] = value;
  }
  if (extra == std::string_view::npos) return version;

  std::optional<std::string_view> pre, build;
  std::string_view rest = text.substr(extra + 1);
  // A build part may follow a pre-release, but not the reverse. A further "+" inside the build
  // part fails the identifier check.
  if (text[extra] == '-') {
    auto plus = rest.find('+');
    pre = rest.substr(0, plus);
    if (plus != std::string_view::npos) build = rest.substr(plus + 1);
  } else {
    build = rest;
  }
  if (pre) {
    // An empty part, as in "1.0.0-", is one empty identifier and fails here, which keeps the
    // promise that pre is never empty when present.
    MENDRO_TRYV(check_identifiers(*pre, /*numeric_rules=*/true));
    version.pre = std::string(*pre);
  }
  if (build) {
    MENDRO_TRYV(check_identifiers(*build, /*numeric_rules=*/false));
    version.build = std::string(*build);
  }
  return version;
}

std::strong_ordering compare_versions(const AppVersion& a, const AppVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (!a.pre || !b.pre) return b.pre.has_value() <=> a.pre.has_value(); // the one with a pre-release is less
  return compare_pre(*a.pre, *b.pre);
}

} // namespace mendro
