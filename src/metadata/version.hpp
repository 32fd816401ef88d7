// Semantic versions with 64-bit numbers, and their precedence.
#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mendro {

struct AppVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::optional<std::string> pre;   // without its leading "-"; never empty when present
  std::optional<std::string> build; // without its leading "+"; never empty when present
};

// InvalidVersion or Overflow.
Result<AppVersion> parse_app_version(std::string_view text);

// Precedence of a against b; the build part never counts.
std::strong_ordering compare_versions(const AppVersion& a, const AppVersion& b);

} // namespace mendro
