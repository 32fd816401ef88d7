// What the payload stream must be: the packer writes it so and the launcher's reader of it
// (xz_stream.hpp) accepts nothing else.
// One XZ stream whose integrity check is CRC32 (or none) and whose blocks use the LZMA2 filter,
// alone or behind the branch converter of x86 or ARM64 machine code, cut into blocks of
// payload_block_size decoded bytes.
#pragma once
#include <lzma.h>

#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace mendro {

// The decoded bytes of each block but the last, and its dictionary: a thirty-second of the archive
// in whole MiB, at least 2 MiB for the ratio and at most 4 MiB. Two blocks or more for each of up
// to sixteen decoders keep them evenly busy, and sixteen 4 MiB dictionaries fit the launcher's
// memory budget. The launcher reads the sizes from the index.
inline constexpr std::uint64_t payload_block_size(std::uint64_t archive_size) {
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::uint64_t share = (archive_size / 32 + kMiB - 1) / kMiB * kMiB;
  return share < 2 * kMiB ? 2 * kMiB : share > 4 * kMiB ? 4 * kMiB : share;
}

// The check the packer writes.
inline constexpr lzma_check kPayloadCheck = LZMA_CHECK_CRC32;

DecodeCode decode_code(lzma_ret ret);

bool is_accepted_check(lzma_check check);

// A block's filter chain as decoded from its header, ended by LZMA_VLI_UNKNOWN: LZMA2 alone, or the
// x86 or ARM64 branch converter (without a start offset) and then LZMA2.
bool is_accepted_filter_chain(const lzma_filter* filters);

} // namespace mendro
