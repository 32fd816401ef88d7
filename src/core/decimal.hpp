// Decimal digits of an unsigned number, without sign or leading zeros: the one way the launcher
// writes a number. Plain division, without the C++ library's digit tables.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace mendro {

// The digits, held in place, for a line that is written without allocating.
class DecimalText {
public:
  explicit DecimalText(std::uint64_t value);
  std::string_view view() const { return {digits_ + start_, sizeof digits_ - start_}; }

private:
  char digits_[20]; // 18446744073709551615, the largest
  std::uint8_t start_ = sizeof digits_;
};

void append_decimal(std::string& out, std::uint64_t value);

} // namespace mendro
