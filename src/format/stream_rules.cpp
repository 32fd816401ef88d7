#include "format/stream_rules.hpp"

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

} // namespace mendro
