#include "pack/compress/block_plan.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "format/archive.hpp"
#include "format/elf_types.hpp"
#include "format/magics.hpp"
#include "format/stream_rules.hpp"

namespace mendro::pack {

namespace {

struct CodeRange {
  std::uint64_t start, size;
  lzma_vli filter;
};

lzma_vli filter_for_machine(std::uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return LZMA_FILTER_X86;
    case EM_AARCH64: return LZMA_FILTER_ARM64;
    default: return LZMA_VLI_UNKNOWN;
  }
}

std::vector<CodeRange> code_ranges(std::string_view archive) {
  std::vector<CodeRange> ranges;
  auto reader = open_archive(archive, ArchivePaths::AsStored);
  if (!reader) return ranges;
  for (;;) {
    auto entry = reader->next_entry();
    if (!entry || !*entry) break;
    const std::string_view data = (*entry)->data;
    if (lzma_vli filter = code_filter(data); filter != LZMA_VLI_UNKNOWN)
      ranges.push_back({std::uint64_t(data.data() - archive.data()), data.size(), filter});
  }
  return ranges;
}

} // namespace

lzma_vli code_filter(std::string_view data) {
  std::size_t at = 0;
  if (data.starts_with(kStaticLibraryMagic)) {
    at = data.substr(0, 1 << 16).find(kElfMagic);
    if (at == std::string_view::npos) return LZMA_VLI_UNKNOWN;
  }
  if (data.size() - at < sizeof(Elf64_Ehdr) || !is_elf(data.substr(at))) return LZMA_VLI_UNKNOWN;
  std::uint16_t machine;
  std::memcpy(&machine, data.data() + at + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
  return filter_for_machine(machine);
}

std::vector<PlannedBlock> plan_blocks(std::string_view archive) {
  const std::uint64_t block_size = payload_block_size(archive.size());
  const std::vector<CodeRange> code = code_ranges(archive);
  std::vector<PlannedBlock> blocks;
  std::size_t next_range = 0;
  for (std::uint64_t start = 0; start < archive.size(); start += block_size) {
    PlannedBlock block{start, std::min(block_size, archive.size() - start), LZMA_VLI_UNKNOWN};
    const std::uint64_t end = block.start + block.size;
    std::map<lzma_vli, std::uint64_t> code_bytes;
    while (next_range < code.size() && code[next_range].start + code[next_range].size <= start) ++next_range;
    // Starts at next_range without moving it, as a range may reach into the next block.
    for (std::size_t i = next_range; i < code.size() && code[i].start < end; ++i) {
      const std::uint64_t from = std::max(start, code[i].start), to = std::min(end, code[i].start + code[i].size);
      code_bytes[code[i].filter] += to - from;
    }
    // More than half is required, so at most one filter can qualify. In a block of 100 bytes, 50
    // bytes of code are not enough and 51 are.
    for (const auto& [filter, bytes] : code_bytes)
      if (2 * bytes > block.size) block.branch_filter = filter;
    blocks.push_back(block);
  }
  return blocks;
}

} // namespace mendro::pack
