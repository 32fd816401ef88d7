#include "format/xz_stream.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/memory.hpp"

namespace mendro {

namespace {

using Index = std::unique_ptr<lzma_index, void (*)(lzma_index*)>;

const std::uint8_t* bytes_of(std::string_view xz) { return reinterpret_cast<const std::uint8_t*>(xz.data()); }

std::unexpected<XzFault> block_fail(DecodeCode code, XzFlaw flaw, const XzBlock& block, std::uint64_t detail = 0) {
  return std::unexpected(XzFault{.code = code,
                                 .flaw = flaw,
                                 .at = block.offset,
                                 .size = block.total_size,
                                 .block = block.number,
                                 .detail = detail});
}

// A footer without its magic: one whose own CRC32 holds has only its magic damaged; otherwise bytes
// follow the end of a stream whose footer lies further in (streams are whole multiples of four
// bytes), or the stream is cut short.
std::unexpected<XzFault> footer_missing(std::string_view xz, const lzma_stream_flags& header) {
  const std::uint64_t footer_at = xz.size() - LZMA_STREAM_HEADER_SIZE;
  std::uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= std::uint32_t(bytes_of(xz)[footer_at + i]) << (8 * i);
  if (lzma_crc32(bytes_of(xz) + footer_at + 4, 6, 0) == stored)
    return xz_fail(DecodeCode::Corrupt, XzFlaw::FooterDamaged, footer_at, LZMA_STREAM_HEADER_SIZE);
  for (std::size_t end = (xz.size() - 1) / 4 * 4; end >= 2 * LZMA_STREAM_HEADER_SIZE; end -= 4) {
    lzma_stream_flags footer;
    if (lzma_stream_footer_decode(&footer, bytes_of(xz) + end - LZMA_STREAM_HEADER_SIZE) == LZMA_OK &&
        lzma_stream_flags_compare(&header, &footer) == LZMA_OK) {
      auto trailing = xz_fail(DecodeCode::Corrupt, XzFlaw::TrailingBytes, end, xz.size() - end);
      trailing.error().detail = xz.size() - end;
      return trailing;
    }
  }
  return xz_fail(DecodeCode::Corrupt, XzFlaw::Truncated, xz.size());
}

// The stream flags of header and footer: checked before anything else is read.
XzResult<> read_stream_flags(std::string_view xz, lzma_stream_flags& header, lzma_stream_flags& footer) {
  if (xz.size() < LZMA_STREAM_HEADER_SIZE) return xz_fail(DecodeCode::Corrupt, XzFlaw::Truncated, xz.size());
  const std::uint8_t* in = bytes_of(xz);
  if (lzma_ret ret = lzma_stream_header_decode(&header, in); ret != LZMA_OK) {
    const DecodeCode code = ret == LZMA_DATA_ERROR ? DecodeCode::Corrupt : decode_code(ret);
    const XzFlaw flaw = code == DecodeCode::NotXz         ? XzFlaw::NotXz
                        : code == DecodeCode::Unsupported ? XzFlaw::UnsupportedFlags
                                                          : XzFlaw::HeaderDamaged;
    return xz_fail(code, flaw, 0, LZMA_STREAM_HEADER_SIZE);
  }
  if (!is_accepted_check(header.check)) {
    auto refused = xz_fail(DecodeCode::Unsupported, XzFlaw::UnsupportedCheck, 0, LZMA_STREAM_HEADER_SIZE);
    refused.error().detail = header.check;
    return refused;
  }
  if (xz.size() < 2 * LZMA_STREAM_HEADER_SIZE) return xz_fail(DecodeCode::Corrupt, XzFlaw::Truncated, xz.size());
  const std::uint64_t footer_at = xz.size() - LZMA_STREAM_HEADER_SIZE;
  if (lzma_ret ret = lzma_stream_footer_decode(&footer, in + footer_at); ret != LZMA_OK) {
    if (ret == LZMA_OPTIONS_ERROR)
      return xz_fail(DecodeCode::Unsupported, XzFlaw::UnsupportedFlags, footer_at, LZMA_STREAM_HEADER_SIZE);
    if (ret == LZMA_FORMAT_ERROR) return footer_missing(xz, header);
    return xz_fail(DecodeCode::Corrupt, XzFlaw::FooterDamaged, footer_at, LZMA_STREAM_HEADER_SIZE);
  }
  if (lzma_stream_flags_compare(&header, &footer) != LZMA_OK ||
      footer.backward_size > xz.size() - 2 * LZMA_STREAM_HEADER_SIZE)
    return xz_fail(DecodeCode::Corrupt, XzFlaw::FooterDamaged, footer_at, LZMA_STREAM_HEADER_SIZE);
  return {};
}

XzResult<> read_block_header(std::string_view xz, lzma_check check, const lzma_index_iter& iter, XzBlock& block) {
  const std::uint8_t* in = bytes_of(xz);
  block.number = iter.block.number_in_file;
  block.offset = iter.block.compressed_file_offset;
  block.total_size = iter.block.total_size;
  block.out_offset = iter.block.uncompressed_file_offset;
  block.out_size = iter.block.uncompressed_size;
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block header{};
  header.version = 1;
  header.check = check;
  header.filters = filters;
  header.header_size = lzma_block_header_size_decode(in[block.offset]);
  if (in[block.offset] == 0x00 || header.header_size > block.total_size)
    return block_fail(DecodeCode::Corrupt, XzFlaw::BlockHeaderDamaged, block);
  if (lzma_ret ret = lzma_block_header_decode(&header, nullptr, in + block.offset); ret != LZMA_OK)
    return ret == LZMA_OPTIONS_ERROR ? block_fail(DecodeCode::Unsupported, XzFlaw::UnsupportedFilters, block)
                                     : block_fail(DecodeCode::Corrupt, XzFlaw::BlockHeaderDamaged, block);
  const bool accepted = is_accepted_filter_chain(filters);
  std::uint64_t dictionary = 0;
  for (const lzma_filter* f = filters; f->id != LZMA_VLI_UNKNOWN; ++f)
    if (f->id == LZMA_FILTER_LZMA2) dictionary = static_cast<const lzma_options_lzma*>(f->options)->dict_size;
  lzma_filters_free(filters, nullptr);
  if (!accepted) return block_fail(DecodeCode::Unsupported, XzFlaw::UnsupportedFilters, block);
  // The sizes the header records, if any, must be the index's.
  if (lzma_block_compressed_size(&header, iter.block.unpadded_size) != LZMA_OK ||
      (header.uncompressed_size != LZMA_VLI_UNKNOWN && header.uncompressed_size != block.out_size))
    return block_fail(DecodeCode::Corrupt, XzFlaw::BlockSizes, block);
  block.header_size = header.header_size;
  block.compressed_size = header.compressed_size;
  block.dictionary = std::min(dictionary, block.out_size);
  block.reserved_dictionary = dictionary;
  return {};
}

} // namespace

XzResult<XzLayout> read_xz_layout(std::string_view xz) {
  lzma_stream_flags header, footer;
  if (auto flags = read_stream_flags(xz, header, footer); !flags) return std::unexpected(flags.error());
  const std::size_t index_end = xz.size() - LZMA_STREAM_HEADER_SIZE;
  const std::size_t index_start = index_end - footer.backward_size;
  if (index_start < LZMA_STREAM_HEADER_SIZE)
    return xz_fail(DecodeCode::Corrupt, XzFlaw::FooterDamaged, index_end, LZMA_STREAM_HEADER_SIZE);
  lzma_index* decoded = nullptr;
  // A real index needs a few bytes per block; a damaged one must not make it allocate at will.
  std::uint64_t memlimit = 16u << 20;
  std::size_t pos = index_start;
  lzma_ret ret = lzma_index_buffer_decode(&decoded, &memlimit, nullptr, bytes_of(xz), &pos, index_end);
  if (ret != LZMA_OK)
    return ret == LZMA_MEM_ERROR
               ? xz_fail(DecodeCode::OutOfMemory, XzFlaw::OutOfMemory)
               : xz_fail(DecodeCode::Corrupt, XzFlaw::IndexDamaged, index_start, footer.backward_size);
  Index index(decoded, [](lzma_index* i) { lzma_index_end(i, nullptr); });
  // The blocks fill the stream from its header to its index exactly: no gap, no stream padding.
  if (pos != index_end || lzma_index_size(index.get()) != footer.backward_size ||
      lzma_index_file_size(index.get()) != xz.size()) {
    auto gap = xz_fail(DecodeCode::Corrupt, XzFlaw::Layout, 0, xz.size());
    gap.error().detail = lzma_index_file_size(index.get());
    return gap;
  }
  XzLayout layout;
  layout.decoded_size = lzma_index_uncompressed_size(index.get());
  layout.check = header.check;
  layout.blocks.reserve(lzma_index_block_count(index.get()));
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index.get());
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    XzBlock block;
    if (auto read = read_block_header(xz, header.check, iter, block); !read) return std::unexpected(read.error());
    layout.largest_block = std::max(layout.largest_block, block.out_size);
    layout.largest_dictionary = std::max(layout.largest_dictionary, block.dictionary);
    layout.largest_reserved_dictionary = std::max(layout.largest_reserved_dictionary, block.reserved_dictionary);
    layout.blocks.push_back(block);
  }
  return layout;
}

XzResult<> XzBlockDecoder::decode(std::string_view xz, lzma_check check, const XzBlock& block, std::span<char> out) {
  if (out.size() != block.out_size) return block_fail(DecodeCode::BufferFull, XzFlaw::RecordedSize, block, out.size());
  const std::uint8_t* in = bytes_of(xz) + block.offset;
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block header{};
  header.version = 1;
  header.check = check;
  header.filters = filters;
  header.header_size = std::uint32_t(block.header_size);
  if (lzma_block_header_decode(&header, nullptr, in) != LZMA_OK)
    return block_fail(DecodeCode::Corrupt, XzFlaw::BlockHeaderDamaged, block);
  header.compressed_size = block.compressed_size;
  header.uncompressed_size = block.out_size;
  lzma_ret ret = lzma_block_decoder(&stream_, &header);
  lzma_filters_free(filters, nullptr);
  if (ret != LZMA_OK) {
    const DecodeCode code = decode_code(ret);
    return block_fail(code, code == DecodeCode::OutOfMemory ? XzFlaw::OutOfMemory : XzFlaw::UnsupportedFilters, block);
  }
  stream_.next_in = in + block.header_size;
  stream_.avail_in = block.total_size - block.header_size;
  stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream_.avail_out = block.out_size;
  do ret = lzma_code(&stream_, LZMA_RUN);
  while (ret == LZMA_OK);
  // Where the decoder stopped in the stream, for the words.
  const std::uint64_t stopped = block.offset + block.header_size + stream_.total_in;
  if (ret == LZMA_STREAM_END && (stream_.avail_in != 0 || stream_.avail_out != 0)) ret = LZMA_DATA_ERROR;
  if (ret != LZMA_STREAM_END) {
    const DecodeCode code = decode_code(ret);
    // All of the data decoded, and still refused: the check is what failed.
    const XzFlaw flaw =
        code == DecodeCode::OutOfMemory ? XzFlaw::OutOfMemory
        : stream_.total_out == block.out_size && stopped > block.offset + block.header_size + block.compressed_size
            ? XzFlaw::BlockCheck
            : XzFlaw::BlockData;
    return block_fail(code, flaw, block, stopped);
  }
  if (pages_ == InputPages::Release) release_pages(in, block.total_size);
  return {};
}

XzResult<> decode_payload_into(std::string_view xz, std::span<char> out) {
  auto layout = read_xz_layout(xz);
  if (!layout) return std::unexpected(layout.error());
  // A stream that ends before the buffer is full cannot come from a consistent build: the walk
  // must never see bytes that were not decoded.
  if (layout->decoded_size != out.size()) {
    auto sized = xz_fail(layout->decoded_size > out.size() ? DecodeCode::BufferFull : DecodeCode::Corrupt,
                         XzFlaw::RecordedSize, 0, xz.size());
    sized.error().detail = layout->decoded_size;
    return sized;
  }
  XzBlockDecoder decoder(InputPages::Release);
  for (const XzBlock& block : layout->blocks)
    if (auto decoded = decoder.decode(xz, layout->check, block, out.subspan(block.out_offset, block.out_size));
        !decoded)
      return decoded;
  return {};
}

} // namespace mendro
