/*
 * Judges an XZ payload by its headers alone, without decoding any data. check_payload_rules looks
 * at the stream header first, then goes from the footer to the index and from there to each block
 * header. Streams that are too damaged to judge mostly pass as Ok here, so that the decoder
 * reports the damage; a refusal means a readable header broke a rule.
 */
#include "format/payload.hpp"

#include <memory>

namespace mendro {

// Meant for failures only: LZMA_OK, too, would come out as Corrupt through the default.
DecodeCode decode_code(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR: return DecodeCode::OutOfMemory;
    case LZMA_FORMAT_ERROR: return DecodeCode::NotXz;
    case LZMA_OPTIONS_ERROR:
    case LZMA_UNSUPPORTED_CHECK: return DecodeCode::Unsupported;
    default: return DecodeCode::Corrupt; // data and buffer errors: damaged or truncated input
  }
}

bool is_accepted_check(lzma_check check) { return check == kPayloadCheck || check == LZMA_CHECK_NONE; }

bool is_accepted_filter_chain(const lzma_filter* filters) {
  if (filters[0].id == LZMA_FILTER_X86 || filters[0].id == LZMA_FILTER_ARM64) {
    // Null options mean that the block header stores no start offset, which counts as zero.
    const auto* options = static_cast<const lzma_options_bcj*>(filters[0].options);
    if (options != nullptr && options->start_offset != 0) return false;
    ++filters;
  }
  return filters[0].id == LZMA_FILTER_LZMA2 && filters[1].id == LZMA_VLI_UNKNOWN;
}

DecodeCode check_stream_header(std::string_view xz, lzma_check* found) {
  if (xz.size() < LZMA_STREAM_HEADER_SIZE) return DecodeCode::Ok;
  lzma_stream_flags flags;
  lzma_ret ret = lzma_stream_header_decode(&flags, reinterpret_cast<const std::uint8_t*>(xz.data()));
  if (ret != LZMA_OK) return decode_code(ret);
  if (found != nullptr) *found = flags.check;
  return is_accepted_check(flags.check) ? DecodeCode::Ok : DecodeCode::Unsupported;
}

DecodeCode check_block_filters(std::string_view xz) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(xz.data());
  // Room for a header and a footer is needed before the subtractions below, which would otherwise
  // wrap around.
  if (xz.size() < 2 * LZMA_STREAM_HEADER_SIZE) return DecodeCode::Ok;
  lzma_stream_flags footer;
  if (lzma_stream_footer_decode(&footer, bytes + xz.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK) return DecodeCode::Ok;
  if (footer.backward_size > xz.size() - 2 * LZMA_STREAM_HEADER_SIZE) return DecodeCode::Ok;
  // The index ends where the footer begins and is backward_size long: for 1000 bytes with a
  // backward_size of 40 and a 12-byte footer, it starts at 948.
  const std::size_t index_start = xz.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
  lzma_index* index = nullptr;
  // A real index needs a few bytes per block; a damaged one must not make it allocate at will.
  std::uint64_t memlimit = 16u << 20;
  std::size_t pos = index_start;
  if (lzma_index_buffer_decode(&index, &memlimit, nullptr, bytes, &pos, index_start + footer.backward_size) != LZMA_OK)
    return DecodeCode::Ok;
  // Owned from here on, so that each return inside the loop frees the index.
  std::unique_ptr<lzma_index, void (*)(lzma_index*)> owned(index, [](lzma_index* i) { lzma_index_end(i, nullptr); });

  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    // Offsets come from the stream itself, so they are checked before the header is read.
    const std::uint64_t offset = iter.block.compressed_file_offset;
    if (offset >= index_start) return DecodeCode::Ok;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = footer.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(bytes[offset]);
    // The first byte of a block header gives its full length, which must end before the index so
    // that the decode below stays in bounds.
    if (block.header_size > index_start - offset) return DecodeCode::Ok;
    lzma_ret ret = lzma_block_header_decode(&block, nullptr, bytes + offset);
    // Here the header is intact but asks for something liblzma does not support, so it is refused
    // at once; other errors are left to the decoder.
    if (ret == LZMA_OPTIONS_ERROR) return DecodeCode::Unsupported;
    if (ret != LZMA_OK) return DecodeCode::Ok;
    const bool accepted = is_accepted_filter_chain(filters);
    // The decode allocated the filters' options, so they are freed after the verdict and before
    // either way out.
    lzma_filters_free(filters, nullptr);
    if (!accepted) return DecodeCode::Unsupported;
  }
  return DecodeCode::Ok;
}

DecodeCode check_payload_rules(std::string_view xz) {
  if (auto code = check_stream_header(xz); code != DecodeCode::Ok) return code;
  return check_block_filters(xz);
}

} // namespace mendro
