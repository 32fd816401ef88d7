#include "core/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mendro {
namespace {

// Lengths around the comparison's chunk (16 bytes) and round (eight chunks, 128 bytes), a
// difference in the first, the middle and the last byte and at the edges of a chunk and a round.
TEST(SameBytes, FindsEveryDifferenceWhateverTheLengthAndPlace) {
  for (std::size_t size : {0u, 1u, 7u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u, 4096u + 3u}) {
    std::string a(size, '\0');
    for (std::size_t i = 0; i < size; ++i) a[i] = char(i * 31 + 7);
    const std::string b = a;
    EXPECT_TRUE(same_bytes(a, b)) << size;
    for (std::size_t at :
         {std::size_t(0), size / 2, size - 1, std::size_t(15), std::size_t(16), std::size_t(127), std::size_t(128)}) {
      if (at >= size) continue;
      for (unsigned char flip : {0x01, 0x80}) {
        std::string c = b;
        c[at] = char(c[at] ^ flip);
        EXPECT_FALSE(same_bytes(a, c)) << size << " at " << at;
      }
    }
  }
}

TEST(SameBytes, LengthsMustAgree) {
  EXPECT_FALSE(same_bytes("abc", "ab"));
  EXPECT_FALSE(same_bytes("", "a"));
  EXPECT_TRUE(same_bytes("", ""));
  // Same bytes at different alignments.
  const std::string s(300, 'x');
  EXPECT_TRUE(same_bytes(std::string_view(s).substr(1, 200), std::string_view(s).substr(3, 200)));
}

} // namespace
} // namespace mendro
