// Just enough of an ELF file to see which loader and which libraries it asks for, and where it
// asks for them to be looked up: its program headers walked by format's one walker, the launcher's.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/elf_headers.hpp"
#include "format/interpreter_slot.hpp"
#include "format/magics.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

struct ElfDynamicInfo {
  std::optional<std::string> interpreter;          // PT_INTERP, without its NUL
  std::optional<InterpreterSlot> interpreter_slot; // where PT_INTERP lies, its NULs included
  std::vector<std::string> needed;                 // DT_NEEDED, in order
  std::optional<std::string> rpath;                // DT_RPATH, as written (with $ORIGIN unexpanded)
  std::optional<std::string> runpath;              // DT_RUNPATH, likewise
  std::uint16_t machine = 0;                       // e_machine: one of the targets' machines
};

// Copies a T out of bytes at offset; false when it does not lie wholly inside.
template <typename T>
bool read_at(std::string_view bytes, std::uint64_t offset, T& out) {
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

// Reads a 64-bit little-endian ELF file of a target's machine (x86-64, aarch64); nullopt for any
// other ELF (no launcher starts those) and an error text for a file that says it is ELF but does not hold together.
PackResult<std::optional<ElfDynamicInfo>> read_elf_dynamic_info(std::string_view bytes);

} // namespace mendro::pack
