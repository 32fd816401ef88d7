#include "format/stream_rules.hpp"

#include "format/xz_stream.hpp"

namespace mendro {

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
  XzLayout layout;
  return read_xz_layout(xz, layout) == DecodeCode::Unsupported ? DecodeCode::Unsupported : DecodeCode::Ok;
}

DecodeCode check_payload_rules(std::string_view xz) {
  if (auto code = check_stream_header(xz); code != DecodeCode::Ok) return code;
  return check_block_filters(xz);
}

} // namespace mendro
