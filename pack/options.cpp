/*
 * Splits one command-line option into its name and value, and turns a value into a number within
 * bounds; a bad value comes back as an error that names the option.
 */
#include "pack/options.hpp"

#include <algorithm>
#include <charconv>

namespace mendro::pack {

PackResult<std::uint64_t> number_option(std::string_view option, std::string_view text, std::uint64_t low,
                                        std::uint64_t high) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" is caught by comparing END;
  // empty text, a sign and overflow are refused too.
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return pack_fail(std::string(option) + " wants a number from " + std::to_string(low) + " to " +
                     std::to_string(high) + ", not \"" + std::string(text) + "\"");
  return value;
}

PackResult<std::optional<std::pair<std::string_view, std::string_view>>>
valued_option(std::span<const std::string_view> args, std::size_t& at, std::span<const std::string_view> valued) {
  const std::string_view arg = args[at];
  std::string_view name = arg, value;
  bool inline_value = false;
  if (arg.starts_with("--")) {
    // Only the first "=" splits, so "--name=a=b" has the value "a=b".
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
  } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
    name = arg.substr(0, 2);
    value = arg.substr(2);
    inline_value = true;
  }
  // Looked up before AT moves, so an unknown option leaves the caller's position unchanged.
  if (std::find(valued.begin(), valued.end(), name) == valued.end()) return std::nullopt;
  if (!inline_value) {
    if (at + 1 == args.size()) return pack_fail(std::string(name) + " wants a value");
    value = args[++at];
  }
  return std::pair{name, value};
}

} // namespace mendro::pack
