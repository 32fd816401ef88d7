// Decoding the payload through a bounded window of blocks: several decoders at once, each block
// handed on in stream order as soon as it and every block before it are decoded, and its buffer
// reused once it has been handed on. Memory is that of the window, whatever the stream's length.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/memory.hpp"
#include "format/xz_stream.hpp"

namespace mendro {

struct WindowSize {
  unsigned decoders = 1; // the calling thread among them
  unsigned slots = 1;    // decoded blocks held at once, handed on or not
};

// The window that ROOM allows for the blocks of LAYOUT on PROCESSORS; absent when not even one
// decoder and one block fit, NEEDED then says what they take.
struct WindowChoice {
  std::optional<WindowSize> size;
  std::uint64_t needed = 0; // one decoder and one block
};
WindowChoice choose_window(const XzLayout& layout, std::optional<MemoryRoom> room, unsigned processors);

// What one decoder and one block of LAYOUT hold.
std::uint64_t window_cost(const XzLayout& layout, WindowSize size);

// Decodes every block of LAYOUT and hands each one's bytes to TAKE in stream order. Once TAKE
// returns false, no further block is handed on, but every block is still decoded and checked.
// Returns the first failing block's fault, whatever the timing.
XzResult<> decode_through_window(std::string_view xz, const XzLayout& layout, WindowSize size,
                                 const std::function<bool(std::string_view)>& take);

} // namespace mendro
