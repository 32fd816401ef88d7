// Lower-case hexadecimal digits.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace mendro {

inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// Appends the low 4 * DIGITS bits of VALUE as DIGITS lower-case hexadecimal digits.
void append_hex(std::string& out, std::uint64_t value, int digits);

} // namespace mendro
