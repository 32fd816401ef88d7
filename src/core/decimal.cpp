#include "core/decimal.hpp"

namespace mendro {

DecimalText::DecimalText(std::uint64_t value) {
  do digits_[--start_] = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);
}

void append_decimal(std::string& out, std::uint64_t value) { out.append(DecimalText(value).view()); }

} // namespace mendro
