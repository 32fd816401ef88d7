// The program interpreter an ELF file names, read from its program headers here rather than by
// the code under test.
#pragma once
#include <elf.h>

#include <cstring>
#include <string>
#include <string_view>

namespace mendro::testutil {

// The PT_INTERP entry of a 64-bit ELF file up to its first NUL; empty when it has none.
inline std::string interpreter_of(std::string_view elf) {
  Elf64_Ehdr header;
  if (elf.size() < sizeof header) return "";
  std::memcpy(&header, elf.data(), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr ph;
    const std::size_t at = header.e_phoff + std::size_t{i} * header.e_phentsize;
    if (at + sizeof ph > elf.size()) break;
    std::memcpy(&ph, elf.data() + at, sizeof ph);
    if (ph.p_type != PT_INTERP || ph.p_offset + ph.p_filesz > elf.size()) continue;
    std::string interp(elf.substr(ph.p_offset, ph.p_filesz));
    if (auto nul = interp.find('\0'); nul != std::string::npos) interp.resize(nul);
    return interp;
  }
  return "";
}

} // namespace mendro::testutil
