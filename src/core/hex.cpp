/*
 * Appends fixed-width hexadecimal, highest digit first: 0x2f in four digits gives 002f.
 */
#include "core/hex.hpp"

namespace mendro {

void append_hex(std::string& out, std::uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xf]);
}

} // namespace mendro
