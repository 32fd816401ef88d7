#include "pack/elf/elf.hpp"

#include <algorithm>
#include <cstring>

#include "format/elf_types.hpp"
#include "pack/link/target.hpp"

namespace mendro::pack {

namespace {

// A NUL-terminated string starting at OFFSET and ending before LIMIT.
std::optional<std::string> string_at(std::string_view bytes, std::uint64_t offset, std::uint64_t limit) {
  // Callers may pass a limit computed as offset plus size: if that sum wraps, it falls below the
  // offset and is refused here. A string without a NUL before the limit counts as bad, not as cut
  // short.
  if (limit > bytes.size() || offset >= limit) return std::nullopt;
  auto text = bytes.substr(offset, limit - offset);
  auto end = text.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(0, end));
}

PackError malformed(const char* what) { return PackError{std::string("malformed ELF file: ") + what}; }

} // namespace

PackResult<std::optional<ElfDynamicInfo>> read_elf_dynamic_info(std::string_view bytes) {
  auto headers = ElfHeaders::of(bytes);
  if (!headers) return std::unexpected(malformed("truncated header"));
  if (!*headers || target_of_machine((*headers)->machine()) == nullptr) return std::optional<ElfDynamicInfo>{};
  auto table = (*headers)->program_headers();
  if (!table)
    return std::unexpected(malformed(table.error() == ElfFlaw::EntrySize ? "unexpected program header size"
                                                                         : "program header table runs past the end"));
  const std::vector<ProgramHeader>& segments = *table;

  ElfDynamicInfo info;
  info.machine = (*headers)->machine();
  const ProgramHeader* dynamic = nullptr;
  for (const auto& segment : segments) {
    // The first entry is the one the kernel and the launcher's unpacking read.
    if (segment.type == PT_INTERP && !info.interpreter) {
      auto interpreter = string_at(bytes, segment.offset, segment.offset + segment.file_size);
      if (!interpreter) return std::unexpected(malformed("bad program interpreter entry"));
      info.interpreter = std::move(*interpreter);
      info.interpreter_slot = InterpreterSlot{.offset = segment.offset, .size = segment.file_size};
    } else if (segment.type == PT_DYNAMIC) {
      dynamic = &segment;
    }
  }
  if (dynamic == nullptr) return std::optional(std::move(info));

  // The dynamic section names its string table by address; find the file bytes behind it.
  std::vector<Elf64_Dyn> entries;
  for (std::uint64_t at = dynamic->offset; at + sizeof(Elf64_Dyn) <= dynamic->offset + dynamic->file_size;
       at += sizeof(Elf64_Dyn)) {
    Elf64_Dyn entry;
    if (!read_at(bytes, at, entry)) return std::unexpected(malformed("dynamic section runs past the end"));
    if (entry.d_tag == DT_NULL) break;
    entries.push_back(entry);
  }
  std::optional<std::uint64_t> strtab_address;
  std::uint64_t strtab_size = 0;
  for (const auto& entry : entries) {
    if (entry.d_tag == DT_STRTAB) strtab_address = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ) strtab_size = entry.d_un.d_val;
  }
  auto names_a_string = [](const Elf64_Dyn& entry) {
    return entry.d_tag == DT_NEEDED || entry.d_tag == DT_RPATH || entry.d_tag == DT_RUNPATH;
  };
  if (std::ranges::none_of(entries, names_a_string)) return std::optional(std::move(info));
  if (!strtab_address) return std::unexpected(malformed("dynamic section without a string table"));

  std::optional<std::uint64_t> strtab_offset;
  for (const auto& segment : segments) {
    if (segment.type == PT_LOAD && *strtab_address >= segment.address &&
        *strtab_address - segment.address < segment.file_size) {
      strtab_offset = *strtab_address - segment.address + segment.offset;
      break;
    }
  }
  if (!strtab_offset || *strtab_offset > bytes.size())
    return std::unexpected(malformed("string table outside the file"));
  // A string table said to run past the end is read up to the end: only a string cut off there is malformed.
  const std::uint64_t strtab_end =
      strtab_size != 0 && strtab_size <= bytes.size() - *strtab_offset ? *strtab_offset + strtab_size : bytes.size();
  for (const auto& entry : entries) {
    if (!names_a_string(entry)) continue;
    const bool inside = entry.d_un.d_val < strtab_end - *strtab_offset;
    auto text = inside ? string_at(bytes, *strtab_offset + entry.d_un.d_val, strtab_end) : std::nullopt;
    if (!text)
      return std::unexpected(
          malformed(entry.d_tag == DT_NEEDED ? "bad needed-library entry" : "bad library search path entry"));
    if (entry.d_tag == DT_NEEDED) info.needed.push_back(std::move(*text));
    else if (entry.d_tag == DT_RPATH) info.rpath = std::move(*text);
    else info.runpath = std::move(*text);
  }
  return std::optional(std::move(info));
}

} // namespace mendro::pack
