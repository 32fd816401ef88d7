#include "install/block_window.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/xz.hpp"

namespace mendro {
namespace {

using namespace testutil::xz_forge;

constexpr std::uint64_t kMiB = 1 << 20;

XzLayout layout_of(std::size_t blocks, std::uint64_t block, std::uint64_t reserved) {
  XzLayout layout;
  layout.blocks.resize(blocks);
  layout.largest_block = block;
  layout.largest_dictionary = block;
  layout.largest_reserved_dictionary = reserved;
  return layout;
}

TEST(ChooseWindow, DecodersAndSlotsFromTheRoom) {
  struct Case {
    const char* name;
    XzLayout layout;
    std::optional<MemoryRoom> room;
    unsigned processors;
    std::optional<WindowSize> expected;
  } cases[] = {
      // A decoder takes its 4 MiB dictionary and 64 KiB, a slot 4 MiB: as many decoders as fit in
      // 112 MiB, with a spare slot for each where that fits, else two.
      {"room unknown", layout_of(100, 4 * kMiB, 4 * kMiB), std::nullopt, 15, WindowSize{12, 14}},
      {"plenty of room", layout_of(100, 4 * kMiB, 4 * kMiB), MemoryRoom{64ull << 30, false}, 15, WindowSize{12, 14}},
      {"half of a 128 MiB cgroup", layout_of(100, 4 * kMiB, 4 * kMiB), MemoryRoom{128 * kMiB, false}, 15,
       WindowSize{6, 8}},
      {"2 MiB blocks", layout_of(100, 2 * kMiB, 2 * kMiB), std::nullopt, 15, WindowSize{15, 30}},
      {"one processor", layout_of(100, 4 * kMiB, 4 * kMiB), std::nullopt, 1, WindowSize{1, 2}},
      {"two blocks", layout_of(2, 4 * kMiB, 4 * kMiB), std::nullopt, 15, WindowSize{2, 2}},
      {"room for one block only", layout_of(100, 4 * kMiB, 4 * kMiB), MemoryRoom{10 * kMiB, false}, 15,
       WindowSize{1, 1}},
      {"not even one block", layout_of(100, 4 * kMiB, 4 * kMiB), MemoryRoom{6 * kMiB, false}, 15, std::nullopt},
      // Under RLIMIT_AS the dictionary a header names counts whole, and a thread's stack.
      {"address space, large dictionaries", layout_of(100, 128 * 1024, 16 * kMiB), MemoryRoom{100 * kMiB, true}, 15,
       WindowSize{2, 4}},
  };
  for (auto& c : cases) {
    const WindowChoice choice = choose_window(c.layout, c.room, c.processors);
    ASSERT_EQ(choice.size.has_value(), c.expected.has_value()) << c.name;
    if (!c.expected) {
      EXPECT_EQ(choice.needed, 8 * kMiB + (64u << 10)) << c.name;
      continue;
    }
    EXPECT_EQ(choice.size->decoders, c.expected->decoders) << c.name;
    EXPECT_EQ(choice.size->slots, c.expected->slots) << c.name;
  }
}

std::string sample(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>("abcdefgh\n "[(seed >> 16) % 10]);
  }
  return out;
}

TEST(DecodeThroughWindow, HandsEveryBlockOnInOrderWhateverTheWindow) {
  const std::string data = sample(3'000'000, 4);
  const std::string stream = xz_blocks(data, 64 * 1024);
  auto read = read_xz_layout(stream);
  ASSERT_TRUE(read);
  const XzLayout& layout = *read;
  for (WindowSize size : {WindowSize{1, 1}, WindowSize{1, 3}, WindowSize{4, 4}, WindowSize{8, 10}, WindowSize{16, 2}}) {
    std::string joined;
    EXPECT_TRUE(decode_through_window(stream, layout, size, [&](std::string_view bytes) {
      joined.append(bytes);
      return true;
    }));
    EXPECT_TRUE(joined == data) << size.decoders << " decoders, " << size.slots << " slots";
  }
}

TEST(DecodeThroughWindow, ADamagedBlockIsReportedEvenAfterTheTakerStopped) {
  const std::string data = sample(2'000'000, 6);
  std::string stream = xz_blocks(data, 64 * 1024);
  auto read = read_xz_layout(stream);
  ASSERT_TRUE(read);
  const XzLayout& layout = *read;
  const XzBlock& last = layout.blocks.back();
  stream[last.offset + last.header_size + 10] ^= 0x20;
  for (bool taker_stops : {false, true}) {
    std::size_t handed = 0;
    const auto decoded = decode_through_window(stream, layout, WindowSize{4, 6}, [&](std::string_view) {
      ++handed;
      return !taker_stops;
    });
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().code, DecodeCode::Corrupt) << taker_stops;
    EXPECT_EQ(decoded.error().block, last.number) << taker_stops;
    EXPECT_EQ(handed, taker_stops ? 1u : layout.blocks.size() - 1) << "never the damaged block";
  }
}

} // namespace
} // namespace mendro
