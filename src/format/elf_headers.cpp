/*
 * Turns a byte view into a checked ELF header and walks its program header table on demand. of()
 * copies a few header fields and keeps the view, so the bytes must outlive the object.
 * program_headers() and first() both go through table(), whose one bounds check lets at() read
 * without its own.
 */
#include "format/elf_headers.hpp"

#include <cstring>

#include "format/elf_types.hpp"
#include "format/magics.hpp"

namespace mendro {

std::expected<std::optional<ElfHeaders>, ElfFlaw> ElfHeaders::of(std::string_view bytes) {
  if (!is_elf(bytes) || bytes.size() < EI_NIDENT) return std::nullopt;
  if (bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) return std::nullopt;
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) return std::unexpected(ElfFlaw::TruncatedHeader);
  std::memcpy(&header, bytes.data(), sizeof header);
  ElfHeaders headers;
  headers.bytes_ = bytes;
  headers.machine_ = header.e_machine;
  headers.table_offset_ = header.e_phoff;
  headers.entry_size_ = header.e_phentsize;
  headers.count_ = header.e_phnum;
  return std::optional(headers);
}

std::expected<std::string_view, ElfFlaw> ElfHeaders::table() const {
  // With no entries, the entry size and offset are not looked at: the result is an empty list, not
  // a flaw.
  if (count_ == 0) return std::string_view();
  if (entry_size_ != sizeof(Elf64_Phdr)) return std::unexpected(ElfFlaw::EntrySize);
  const std::uint64_t size = std::uint64_t(count_) * sizeof(Elf64_Phdr);
  // Comparing the offset first keeps the subtraction from wrapping. In 1000 bytes, 13 entries take
  // 728: at offset 64 they fit in the remaining 936, at 400 they do not fit in 600.
  if (table_offset_ > bytes_.size() || size > bytes_.size() - table_offset_)
    return std::unexpected(ElfFlaw::TableOutside);
  return bytes_.substr(std::size_t(table_offset_), std::size_t(size));
}

ProgramHeader ElfHeaders::at(std::string_view table, std::size_t index) const {
  Elf64_Phdr entry;
  // Copied, since the table may start at an unaligned offset.
  std::memcpy(&entry, table.data() + index * sizeof entry, sizeof entry);
  return {.type = entry.p_type, .offset = entry.p_offset, .address = entry.p_vaddr, .file_size = entry.p_filesz};
}

std::expected<std::vector<ProgramHeader>, ElfFlaw> ElfHeaders::program_headers() const {
  auto table = this->table();
  if (!table) return std::unexpected(table.error());
  std::vector<ProgramHeader> headers(count_);
  for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = at(*table, i);
  return headers;
}

std::expected<std::optional<ProgramHeader>, ElfFlaw> ElfHeaders::first(std::uint32_t type) const {
  auto table = this->table();
  if (!table) return std::unexpected(table.error());
  for (std::size_t i = 0; i < count_; ++i)
    if (const ProgramHeader header = at(*table, i); header.type == type) return header;
  return std::nullopt;
}

} // namespace mendro
