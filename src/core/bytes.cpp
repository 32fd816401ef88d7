#include "core/bytes.hpp"

#include <cstdint>
#include <cstring>

namespace mendro {

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  std::size_t left = a.size();
  // Blocks of eight words, their differences gathered before one test: the compiler keeps this in
  // vector registers. memcpy of a word is one load, whatever the alignment.
  constexpr std::size_t kBlock = 64;
  while (left >= kBlock) {
    std::uint64_t difference = 0;
    for (std::size_t i = 0; i < kBlock; i += sizeof(std::uint64_t)) {
      std::uint64_t u, v;
      std::memcpy(&u, x + i, sizeof u);
      std::memcpy(&v, y + i, sizeof v);
      difference |= u ^ v;
    }
    if (difference != 0) return false;
    x += kBlock;
    y += kBlock;
    left -= kBlock;
  }
  for (; left > 0; --left)
    if (*x++ != *y++) return false;
  return true;
}

} // namespace mendro
