/*
 * Finds the PT_INTERP entry of an ELF file and writes a new path over its bytes. The finding
 * overloads turn each header flaw into nullopt; the filling ones check everything before the first
 * write.
 */
#include "format/interpreter_slot.hpp"

#include <cstring>

#include "format/elf_headers.hpp"
#include "format/elf_types.hpp"

namespace mendro {

std::optional<InterpreterSlot> find_interpreter(std::string_view file) { return find_interpreter(file, file.size()); }

std::optional<InterpreterSlot> find_interpreter(std::string_view head, std::uint64_t file_size) {
  auto headers = ElfHeaders::of(head);
  if (!headers || !*headers) return std::nullopt;
  auto interpreter = (*headers)->first(PT_INTERP);
  if (!interpreter || !*interpreter) return std::nullopt;
  const ProgramHeader& entry = **interpreter;
  // Checked against the size of the whole file, as the entry may lie past the end of the head.
  if (entry.offset > file_size || entry.file_size > file_size - entry.offset) return std::nullopt;
  return InterpreterSlot{.offset = entry.offset, .size = entry.file_size};
}

bool fill_interpreter_slot(std::span<char> file, const InterpreterSlot& slot, std::string_view path) {
  // A path of 511 bytes still leaves room for its NUL in the 512-byte slot; one of 512 is refused.
  if (slot.size != kInterpreterSlotSize || path.size() >= slot.size || slot.offset > file.size() ||
      slot.size > file.size() - slot.offset)
    return false;
  char* bytes = file.data() + slot.offset;
  std::memcpy(bytes, path.data(), path.size());
  // Clears the whole rest, so that no tail of a longer earlier path remains.
  std::memset(bytes + path.size(), 0, slot.size - path.size());
  return true;
}

bool fill_interpreter_slot(std::span<char> file, std::string_view path) {
  auto slot = find_interpreter(std::string_view(file.data(), file.size()));
  return slot && fill_interpreter_slot(file, *slot, path);
}

} // namespace mendro
