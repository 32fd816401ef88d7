#include "format/xz_stream.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/memory.hpp"

namespace mendro {

namespace {

using Index = std::unique_ptr<lzma_index, void (*)(lzma_index*)>;

const std::uint8_t* bytes_of(std::string_view xz) { return reinterpret_cast<const std::uint8_t*>(xz.data()); }

// The stream flags of header and footer, the index between the blocks and the footer, and every
// block header: all of the stream but the blocks' data, checked before anything is decoded.
DecodeCode read_stream_flags(std::string_view xz, lzma_stream_flags& header, lzma_stream_flags& footer) {
  if (xz.size() < LZMA_STREAM_HEADER_SIZE) return DecodeCode::Corrupt;
  const std::uint8_t* in = bytes_of(xz);
  if (lzma_ret ret = lzma_stream_header_decode(&header, in); ret != LZMA_OK)
    return ret == LZMA_DATA_ERROR ? DecodeCode::Corrupt : decode_code(ret);
  if (!is_accepted_check(header.check)) return DecodeCode::Unsupported;
  if (xz.size() < 2 * LZMA_STREAM_HEADER_SIZE) return DecodeCode::Corrupt;
  if (lzma_ret ret = lzma_stream_footer_decode(&footer, in + xz.size() - LZMA_STREAM_HEADER_SIZE); ret != LZMA_OK)
    return ret == LZMA_OPTIONS_ERROR ? DecodeCode::Unsupported : DecodeCode::Corrupt;
  if (lzma_stream_flags_compare(&header, &footer) != LZMA_OK) return DecodeCode::Corrupt;
  if (footer.backward_size > xz.size() - 2 * LZMA_STREAM_HEADER_SIZE) return DecodeCode::Corrupt;
  return DecodeCode::Ok;
}

DecodeCode read_block_header(std::string_view xz, lzma_check check, const lzma_index_iter& iter, XzBlock& block) {
  const std::uint8_t* in = bytes_of(xz);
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
  if (in[block.offset] == 0x00 || header.header_size > block.total_size) return DecodeCode::Corrupt;
  if (lzma_ret ret = lzma_block_header_decode(&header, nullptr, in + block.offset); ret != LZMA_OK)
    return ret == LZMA_OPTIONS_ERROR ? DecodeCode::Unsupported : DecodeCode::Corrupt;
  const bool accepted = is_accepted_filter_chain(filters);
  std::uint64_t dictionary = 0;
  for (const lzma_filter* f = filters; f->id != LZMA_VLI_UNKNOWN; ++f)
    if (f->id == LZMA_FILTER_LZMA2) dictionary = static_cast<const lzma_options_lzma*>(f->options)->dict_size;
  lzma_filters_free(filters, nullptr);
  if (!accepted) return DecodeCode::Unsupported;
  // The sizes the header records, if any, must be the index's.
  if (lzma_block_compressed_size(&header, iter.block.unpadded_size) != LZMA_OK) return DecodeCode::Corrupt;
  if (header.uncompressed_size != LZMA_VLI_UNKNOWN && header.uncompressed_size != block.out_size)
    return DecodeCode::Corrupt;
  block.header_size = header.header_size;
  block.compressed_size = header.compressed_size;
  block.dictionary = std::min(dictionary, block.out_size);
  block.reserved_dictionary = dictionary;
  return DecodeCode::Ok;
}

} // namespace

DecodeCode read_xz_layout(std::string_view xz, XzLayout& layout) {
  lzma_stream_flags header, footer;
  if (auto code = read_stream_flags(xz, header, footer); code != DecodeCode::Ok) return code;
  const std::size_t index_end = xz.size() - LZMA_STREAM_HEADER_SIZE;
  const std::size_t index_start = index_end - footer.backward_size;
  if (index_start < LZMA_STREAM_HEADER_SIZE) return DecodeCode::Corrupt;
  lzma_index* decoded = nullptr;
  // A real index needs a few bytes per block; a damaged one must not make it allocate at will.
  std::uint64_t memlimit = 16u << 20;
  std::size_t pos = index_start;
  lzma_ret ret = lzma_index_buffer_decode(&decoded, &memlimit, nullptr, bytes_of(xz), &pos, index_end);
  if (ret != LZMA_OK) return ret == LZMA_MEM_ERROR ? DecodeCode::OutOfMemory : DecodeCode::Corrupt;
  Index index(decoded, [](lzma_index* i) { lzma_index_end(i, nullptr); });
  // The blocks fill the stream from its header to its index exactly: no gap, no stream padding.
  if (pos != index_end || lzma_index_size(index.get()) != footer.backward_size ||
      lzma_index_file_size(index.get()) != xz.size())
    return DecodeCode::Corrupt;
  layout.decoded_size = lzma_index_uncompressed_size(index.get());
  layout.check = header.check;
  layout.blocks.reserve(lzma_index_block_count(index.get()));
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index.get());
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    XzBlock block;
    if (auto code = read_block_header(xz, header.check, iter, block); code != DecodeCode::Ok) return code;
    layout.largest_block = std::max(layout.largest_block, block.out_size);
    layout.largest_dictionary = std::max(layout.largest_dictionary, block.dictionary);
    layout.largest_reserved_dictionary = std::max(layout.largest_reserved_dictionary, block.reserved_dictionary);
    layout.blocks.push_back(block);
  }
  return DecodeCode::Ok;
}

DecodeCode XzBlockDecoder::decode(std::string_view xz, lzma_check check, const XzBlock& block, std::span<char> out) {
  if (out.size() != block.out_size) return DecodeCode::BufferFull;
  const std::uint8_t* in = bytes_of(xz) + block.offset;
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block header{};
  header.version = 1;
  header.check = check;
  header.filters = filters;
  header.header_size = std::uint32_t(block.header_size);
  if (lzma_block_header_decode(&header, nullptr, in) != LZMA_OK) return DecodeCode::Corrupt;
  header.compressed_size = block.compressed_size;
  header.uncompressed_size = block.out_size;
  lzma_ret ret = lzma_block_decoder(&stream_, &header);
  lzma_filters_free(filters, nullptr);
  if (ret != LZMA_OK) return decode_code(ret);
  stream_.next_in = in + block.header_size;
  stream_.avail_in = block.total_size - block.header_size;
  stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream_.avail_out = block.out_size;
  do ret = lzma_code(&stream_, LZMA_RUN);
  while (ret == LZMA_OK);
  if (ret != LZMA_STREAM_END) return decode_code(ret);
  if (stream_.avail_in != 0 || stream_.avail_out != 0) return DecodeCode::Corrupt;
  if (pages_ == InputPages::Release) release_pages(in, block.total_size);
  return DecodeCode::Ok;
}

DecodeCode decode_payload_into(std::string_view xz, std::span<char> out) {
  XzLayout layout;
  if (auto code = read_xz_layout(xz, layout); code != DecodeCode::Ok) return code;
  if (layout.decoded_size > out.size()) return DecodeCode::BufferFull;
  // A stream that ends before the buffer is full cannot come from a consistent build: the walk
  // must never see bytes that were not decoded.
  if (layout.decoded_size < out.size()) return DecodeCode::Corrupt;
  XzBlockDecoder decoder(InputPages::Release);
  for (const XzBlock& block : layout.blocks)
    if (auto code = decoder.decode(xz, layout.check, block, out.subspan(block.out_offset, block.out_size));
        code != DecodeCode::Ok)
      return code;
  return DecodeCode::Ok;
}

} // namespace mendro
