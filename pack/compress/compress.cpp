#include "pack/compress/compress.hpp"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/threads.hpp"
#include "format/stream_rules.hpp"
#include "pack/compress/block_plan.hpp"

namespace mendro::pack {

namespace {

const char* lzma_text(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "unsupported compression options";
    case LZMA_UNSUPPORTED_CHECK: return "CRC32 check not supported";
    default: return "internal error";
  }
}

using Index = std::unique_ptr<lzma_index, void (*)(lzma_index*)>;

// One slot per planned block. A failure is kept in result, so a worker need not report it and the
// caller can look once all are done.
struct EncodedBlock {
  std::string bytes; // header, data, padding and check
  lzma_vli unpadded_size = 0;
  lzma_ret result = LZMA_OK;
};

// LZMA2 with a dictionary as large as the block. Machine code keeps the preset's literal and
// position bits; everything else (compiled modules, text) does better without them.
EncodedBlock encode_block(std::string_view data, const PlannedBlock& plan, const lzma_options_lzma& preset) {
  // A copy, because the preset is shared by all threads and the fields below differ from block to
  // block.
  lzma_options_lzma lzma2 = preset;
  lzma2.dict_size = std::uint32_t(std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, plan.size));
  if (plan.branch_filter == LZMA_VLI_UNKNOWN) lzma2.lc = 0, lzma2.lp = 0, lzma2.pb = 0;
  // Room for the longest chain: branch converter, LZMA2 and the LZMA_VLI_UNKNOWN entry that ends
  // it.
  lzma_filter filters[3];
  std::size_t n = 0;
  if (plan.branch_filter != LZMA_VLI_UNKNOWN) filters[n++] = {plan.branch_filter, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &lzma2};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};

  EncodedBlock out;
  lzma_block block{};
  block.version = 1;
  block.check = kPayloadCheck;
  block.filters = filters;
  // The bound covers data that does not compress; the string is cut to the bytes written
  // afterwards.
  out.bytes.resize(lzma_block_buffer_bound(plan.size));
  std::size_t written = 0;
  out.result = lzma_block_buffer_encode(&block, nullptr,
                                        reinterpret_cast<const std::uint8_t*>(data.data()) + plan.start, plan.size,
                                        reinterpret_cast<std::uint8_t*>(out.bytes.data()), &written, out.bytes.size());
  out.bytes.resize(written);
  // The index records a block's size without its padding, so bytes.size() would not do.
  out.unpadded_size = lzma_block_unpadded_size(&block);
  return out;
}

// Stream header, the blocks in order, the index of their sizes and the stream footer.
PackResult<std::string> assemble_stream(const std::vector<PlannedBlock>& plan, std::vector<EncodedBlock>& blocks) {
  lzma_stream_flags flags{};
  flags.version = 0;
  flags.check = kPayloadCheck;
  Index index(lzma_index_init(nullptr), [](lzma_index* i) { lzma_index_end(i, nullptr); });
  if (!index) return pack_fail("XZ compression failed: out of memory");
  // The header and the footer have the same size, 12 bytes each.
  std::size_t total = 2 * LZMA_STREAM_HEADER_SIZE;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (lzma_index_append(index.get(), nullptr, blocks[i].unpadded_size, plan[i].size) != LZMA_OK)
      return pack_fail("XZ compression failed: the stream's index");
    total += blocks[i].bytes.size();
  }
  // Read after the last append, since each record makes the index longer.
  const std::size_t index_size = lzma_index_size(index.get());
  std::string out(total + index_size, '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  if (lzma_stream_header_encode(&flags, bytes) != LZMA_OK) return pack_fail("XZ compression failed: stream header");
  std::size_t at = LZMA_STREAM_HEADER_SIZE;
  // With blocks of 1000 and 600 bytes, they start at 12 and 1012, the index starts at 1612 and the
  // footer fills the last 12 bytes.
  for (auto& block : blocks) {
    std::copy(block.bytes.begin(), block.bytes.end(), out.begin() + std::ptrdiff_t(at));
    at += block.bytes.size();
    // Swapping with an empty string releases the memory at once; clear() could keep it until the
    // end.
    std::string().swap(block.bytes);
  }
  if (lzma_index_buffer_encode(index.get(), bytes, &at, out.size()) != LZMA_OK)
    return pack_fail("XZ compression failed: the stream's index");
  // The footer stores the index size so that a reader can find the index from the end of the
  // stream.
  flags.backward_size = index_size;
  if (lzma_stream_footer_encode(&flags, bytes + at) != LZMA_OK)
    return pack_fail("XZ compression failed: stream footer");
  return out;
}

// The blocks and their filters follow from the input alone, and each is encoded on its own, so
// the thread count never shows in the output.
PackResult<std::string> compress_planned(std::string_view data, const std::vector<PlannedBlock>& plan,
                                         const CompressSettings& settings) {
  lzma_options_lzma preset;
  // lzma_lzma_preset returns true on failure.
  if (lzma_lzma_preset(&preset, settings.level)) return pack_fail("unsupported compression level");
  std::vector<EncodedBlock> blocks(plan.size());
  std::atomic<std::size_t> next{0};
  std::uint64_t done = 0;
  std::mutex progress;
  // No more threads than blocks: 8 threads for 3 blocks become 3. The inner max keeps the upper
  // limit at 1 for an empty plan, and a setting of 0 gives one thread.
  const unsigned threads =
      unsigned(std::clamp<std::size_t>(settings.threads, 1, std::max<std::size_t>(plan.size(), 1)));
  run_shares(threads, [&](unsigned) {
    // fetch_add hands out each index once, so a slot has a single writer and needs no lock.
    for (std::size_t i; (i = next.fetch_add(1)) < plan.size();) {
      blocks[i] = encode_block(data, plan[i], preset);
      if (!settings.progress) continue;
      // The lock covers the sum and the call, so progress calls never overlap and the count, in
      // input bytes, only grows.
      std::lock_guard lock(progress);
      settings.progress(done += plan[i].size);
    }
  });
  // Checked in block order, so the failure reported is that of the earliest block, not of the
  // first to fail.
  for (const auto& block : blocks)
    if (block.result != LZMA_OK) return pack_fail(std::string("XZ compression failed: ") + lzma_text(block.result));
  return assemble_stream(plan, blocks);
}

} // namespace

PackResult<std::string> compress_xz(std::string_view data, const CompressSettings& settings) {
  return compress_planned(data, plan_blocks(data), settings);
}

// Makes the whole file one block, with the filter its own content calls for, instead of cutting it
// by plan_blocks.
PackResult<std::string> compress_xz_whole(std::string_view file, std::uint32_t level) {
  return compress_planned(file, {{.start = 0, .size = file.size(), .branch_filter = code_filter(file)}},
                          {.level = level, .threads = 1, .progress = {}});
}

} // namespace mendro::pack
