// What the payload stream must be: the packer writes it so and the launcher accepts nothing else.
// One XZ stream whose integrity check is CRC32 (or none) and whose blocks use the LZMA2 filter
// alone, cut into blocks of kPayloadBlockSize decoded bytes.
#pragma once
#include <lzma.h>

#include <cstdint>
#include <string_view>

namespace mendro {

// Blocks of a few MiB let the launcher decode them on every core within a small memory budget.
inline constexpr std::uint32_t kPayloadBlockSize = 2u << 20;
// The check the packer writes.
inline constexpr lzma_check kPayloadCheck = LZMA_CHECK_CRC32;

// The launcher's decoder result codes, shown in its decode failure line.
enum class DecodeCode : std::uint32_t {
  Ok = 0,
  OutOfMemory = 3,
  NotXz = 5,
  Unsupported = 6,
  Corrupt = 7,
  BufferFull = 8
};

DecodeCode decode_code(lzma_ret ret);

bool is_accepted_check(lzma_check check);

// A block's filter chain as decoded from its header, ended by LZMA_VLI_UNKNOWN.
bool is_accepted_filter_chain(const lzma_filter* filters);

// The stream header's check must be accepted. A stream too short for a header is left to the
// decoder, which reports it. FOUND, when given, receives the check of a header that reads.
DecodeCode check_stream_header(std::string_view xz, lzma_check* found = nullptr);

// Every block must use the LZMA2 filter alone. The block headers are found through the stream's
// index; a stream whose footer or index does not read is left to the decoder, which reports it.
DecodeCode check_block_filters(std::string_view xz);

// Both rules, the header first: what the launcher checks before it decodes.
DecodeCode check_payload_rules(std::string_view xz);

} // namespace mendro
