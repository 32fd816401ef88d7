/*
 * Finds a variable by scanning the null-terminated entry list from the front.
 */
#include "core/environment.hpp"

namespace mendro {

std::optional<std::string_view> Environment::lookup(std::string_view name) const {
  // Without the "=" test, the name "A=B" would match the entry "A=B=c" and yield "c".
  if (!entries || name.find('=') != std::string_view::npos) return std::nullopt;
  for (auto entry = entries; *entry; ++entry) {
    std::string_view text(*entry);
    if (names_variable(text, name)) return text.substr(name.size() + 1);
  }
  return std::nullopt;
}

} // namespace mendro
