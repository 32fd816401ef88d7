// How the archive is cut into the payload's blocks and which filters each block gets: a function
// of the archive's bytes alone.
#pragma once
#include <lzma.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace mendro::pack {

struct PlannedBlock {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  // The branch converter in front of LZMA2 (LZMA_FILTER_X86, LZMA_FILTER_ARM64), or
  // LZMA_VLI_UNKNOWN for LZMA2 alone.
  lzma_vli branch_filter = LZMA_VLI_UNKNOWN;
};

// The branch converter for a file of machine code (an ELF file, or a static archive whose first
// member is one) of a processor that has one; LZMA_VLI_UNKNOWN for any other file.
lzma_vli code_filter(std::string_view file);

// Blocks of payload_block_size bytes; a block most of whose bytes are machine code of one
// processor gets that processor's branch converter.
std::vector<PlannedBlock> plan_blocks(std::string_view archive);

} // namespace mendro::pack
