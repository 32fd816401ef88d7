#include "core/bytes.hpp"

#include <cstdint>
#include <cstring>

namespace mendro {

namespace {

// Sixteen bytes, one vector register on both targets (SSE2 on x86-64, NEON on aarch64).
using Chunk = std::uint64_t __attribute__((vector_size(16)));

Chunk load(const char* p) {
  Chunk c;
  std::memcpy(&c, p, sizeof c); // one unaligned load
  return c;
}

} // namespace

bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  std::size_t left = a.size();
  // Eight chunks a round, their differences gathered before one test.
  constexpr std::size_t kRound = 8 * sizeof(Chunk);
  for (; left >= kRound; x += kRound, y += kRound, left -= kRound) {
    Chunk difference = {0, 0};
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kRound; i += sizeof(Chunk)) difference |= load(x + i) ^ load(y + i);
    if ((difference[0] | difference[1]) != 0) return false;
  }
  for (; left > 0; --left)
    if (*x++ != *y++) return false;
  return true;
}

} // namespace mendro
