#include "install/block_window.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "core/threads.hpp"

namespace mendro {

namespace {

// The most the window takes however much room there is: a dozen decoders of 4 MiB blocks, beyond
// which the writing of the files sets the pace.
constexpr std::uint64_t kWindowBudget = 112ull << 20;
constexpr unsigned kMaxDecoders = 16;
// Decoded blocks beyond the decoders' own, so that decoders finishing out of order find a free
// buffer while the blocks before theirs are written: as many as there are decoders where the
// budget allows, else a few.
constexpr unsigned kFewSpareSlots = 2;
// What a decoder's thread takes of its address space, touched or not.
constexpr std::uint64_t kThreadAddressSpace = 1u << 20;

struct Costs {
  std::uint64_t decoder, slot;
};

Costs costs_of(const XzLayout& layout, bool address_space) {
  // Under RLIMIT_AS a decoder's whole dictionary and stack count, not only their touched pages.
  if (address_space)
    return {layout.largest_reserved_dictionary + kXzDecoderOverhead + kThreadAddressSpace, layout.largest_block};
  return {layout.largest_dictionary + kXzDecoderOverhead, layout.largest_block};
}

std::uint64_t cost(Costs costs, WindowSize size) { return size.decoders * costs.decoder + size.slots * costs.slot; }

std::unexpected<XzFault> block_out_of_memory(const XzBlock& block) {
  return std::unexpected(XzFault{.code = DecodeCode::OutOfMemory,
                                 .flaw = XzFlaw::OutOfMemory,
                                 .at = block.offset,
                                 .size = block.total_size,
                                 .block = block.number,
                                 .detail = 0});
}

} // namespace

std::uint64_t window_cost(const XzLayout& layout, WindowSize size) { return cost(costs_of(layout, false), size); }

WindowChoice choose_window(const XzLayout& layout, std::optional<MemoryRoom> room, unsigned processors) {
  const Costs costs = costs_of(layout, room && room->address_space);
  const WindowSize least{1, 1};
  WindowChoice choice{.size = std::nullopt, .needed = cost(costs, least)};
  const std::uint64_t blocks = std::max<std::uint64_t>(layout.blocks.size(), 1);
  // Half of the room, so that the page cache of the files being written, and whatever else runs
  // beside, keep theirs.
  const std::uint64_t budget = room ? std::min(kWindowBudget, room->bytes / 2) : kWindowBudget;
  const unsigned most = unsigned(std::min<std::uint64_t>({processors, kMaxDecoders, blocks}));
  // As many decoders as fit: the decoding sets the pace.
  for (unsigned decoders = std::max(most, 1u); decoders >= 1; --decoders)
    for (unsigned spare : {decoders, kFewSpareSlots}) {
      const WindowSize size{decoders, unsigned(std::min<std::uint64_t>(decoders + spare, blocks))};
      if (cost(costs, size) <= budget) {
        choice.size = size;
        return choice;
      }
    }
  if (!room || cost(costs, least) <= room->bytes) choice.size = least;
  return choice;
}

XzResult<> decode_through_window(std::string_view xz, const XzLayout& layout, WindowSize size,
                                 const std::function<bool(std::string_view)>& take) {
  const std::size_t count = layout.blocks.size();
  if (count == 0) return {};
  const unsigned slots = std::max(1u, size.slots);

  Monitor monitor;
  std::size_t next = 0;     // the next block to decode
  std::size_t consumed = 0; // blocks handed on (or passed over), whose buffers are free again
  bool stop = false;
  // Each block's result once decoded; the slot's buffer is made by the first block that uses it.
  std::vector<std::optional<XzResult<>>> codes(count);
  std::vector<std::unique_ptr<char[]>> buffers(slots);

  auto buffer_of = [&](std::size_t block) -> std::span<char> {
    return {buffers[block % slots].get(), layout.blocks[block].out_size};
  };
  auto decode_one = [&](XzBlockDecoder& decoder, std::size_t block) {
    XzResult<> code;
    try {
      // Only the block that first uses a buffer makes it, and only it can touch it now.
      auto& buffer = buffers[block % slots];
      if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(layout.largest_block);
      code = decoder.decode(xz, layout.check, layout.blocks[block], buffer_of(block));
    } catch (const std::bad_alloc&) {
      code = block_out_of_memory(layout.blocks[block]);
    }
    MonitorLock lock(monitor);
    codes[block] = code;
    monitor.notify_all();
  };
  // Under the lock: whether the next block may be decoded now.
  auto claimable = [&] { return !stop && next < count && next < consumed + slots; };

  XzResult<> result;
  bool taking = true;
  // The calling thread hands the blocks on in order. It decodes only the block it waits for, when
  // no other decoder has taken it yet: so the window moves even when no other thread could be
  // started, and the writing never waits behind a later block's decoding.
  auto hand_on = [&](XzBlockDecoder& decoder) {
    for (std::size_t block = 0; block < count; ++block) {
      MonitorLock lock(monitor);
      while (!codes[block]) {
        if (next == block && claimable()) {
          ++next;
          lock.unlock();
          decode_one(decoder, block);
          lock.lock();
        } else {
          lock.wait();
        }
      }
      XzResult<> code = *codes[block];
      lock.unlock();
      // Out of memory beside the other decoders: once more on this thread alone.
      if (!code && code.error().code == DecodeCode::OutOfMemory && buffers[block % slots]) {
        XzBlockDecoder fresh(InputPages::Release);
        code = fresh.decode(xz, layout.check, layout.blocks[block], buffer_of(block));
      }
      if (!code) {
        result = code;
        return;
      }
      if (taking) taking = take(std::string_view(buffer_of(block).data(), layout.blocks[block].out_size));
      lock.lock();
      consumed = block + 1;
      monitor.notify_all();
    }
  };
  auto stop_all = [&] {
    MonitorLock lock(monitor);
    stop = true;
    monitor.notify_all();
  };

  run_shares(std::max(1u, size.decoders), [&](unsigned share) {
    XzBlockDecoder decoder(InputPages::Release);
    if (share == 0) {
      // However it ends, even out of memory, the other decoders stop before it leaves.
      try {
        hand_on(decoder);
      } catch (...) {
        stop_all();
        throw;
      }
      stop_all();
      return;
    }
    for (;;) {
      MonitorLock lock(monitor);
      while (!stop && next < count && !claimable()) lock.wait();
      if (!claimable()) return;
      const std::size_t block = next++;
      lock.unlock();
      decode_one(decoder, block);
    }
  });
  return result;
}

} // namespace mendro
