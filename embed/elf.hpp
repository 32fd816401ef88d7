// Just enough of an ELF file to see which loader and which libraries it asks for.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pack_error.hpp"

namespace mendro::pack {

struct ElfDynamicInfo {
  std::optional<std::string> interpreter; // PT_INTERP, without its NUL
  std::vector<std::string> needed;        // DT_NEEDED, in order
};

bool is_elf(std::string_view bytes);

// Reads a 64-bit little-endian x86-64 ELF file; nullopt for any other ELF (the launcher never
// starts those) and an error text for a file that says it is ELF but does not hold together.
PackResult<std::optional<ElfDynamicInfo>> read_elf_dynamic_info(std::string_view bytes);

} // namespace mendro::pack
