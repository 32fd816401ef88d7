// The environment block the process received.
#pragma once
#include <optional>
#include <string_view>

namespace mendro {

// Whether ENTRY, "NAME=value", is the variable NAME.
inline bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
}

// Never changed: the runtime's environment points into it.
struct Environment {
  char* const* entries = nullptr;
  // The value of the first entry named NAME.
  std::optional<std::string_view> lookup(std::string_view name) const;
};

} // namespace mendro
