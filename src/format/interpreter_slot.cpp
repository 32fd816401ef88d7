#include "format/interpreter_slot.hpp"

#include <elf.h>

#include <cstring>

#include "format/magics.hpp"

namespace mendro {

std::optional<InterpreterSlot> find_interpreter(std::string_view file) { return find_interpreter(file, file.size()); }

std::optional<InterpreterSlot> find_interpreter(std::string_view file, std::uint64_t file_size) {
  Elf64_Ehdr header;
  if (file.size() < sizeof header || !is_elf(file)) return std::nullopt;
  std::memcpy(&header, file.data(), sizeof header);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phoff > file.size())
    return std::nullopt;
  for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
    const std::uint64_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
    if (at > file.size() || file.size() - at < sizeof(Elf64_Phdr)) return std::nullopt;
    Elf64_Phdr segment;
    std::memcpy(&segment, file.data() + at, sizeof segment);
    if (segment.p_type != PT_INTERP) continue;
    if (segment.p_offset > file_size || segment.p_filesz > file_size - segment.p_offset) return std::nullopt;
    return InterpreterSlot{.offset = segment.p_offset, .size = segment.p_filesz};
  }
  return std::nullopt;
}

bool fill_interpreter_slot(std::span<char> file, std::string_view path) {
  auto slot = find_interpreter(std::string_view(file.data(), file.size()));
  if (!slot || slot->size != kInterpreterSlotSize || path.size() >= slot->size) return false;
  char* bytes = file.data() + slot->offset;
  std::memcpy(bytes, path.data(), path.size());
  std::memset(bytes + path.size(), 0, slot->size - path.size());
  return true;
}

} // namespace mendro
