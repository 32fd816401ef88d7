// ELF files for the tests: the program interpreter a file names, read from its program headers here
// rather than by the code under test, and minimal executables that name one.
#pragma once
#include <elf.h>

#include <cstring>
#include <string>
#include <string_view>

#include "format/interpreter_slot.hpp"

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

// A minimal 64-bit ELF executable whose interpreter slot names PATH: right after its headers and
// then CODE_SIZE bytes of code, or with SLOT_LATE after the code, as a packer that moved it would.
inline std::string executable_naming(std::string_view path, std::size_t code_size = 4, bool slot_late = false) {
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_machine = EM_X86_64;
  header.e_phoff = sizeof header;
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = 1;
  Elf64_Phdr interp{};
  interp.p_type = PT_INTERP;
  interp.p_offset = sizeof header + sizeof interp + (slot_late ? code_size : 0);
  interp.p_filesz = kInterpreterSlotSize;
  std::string file(reinterpret_cast<const char*>(&header), sizeof header);
  file.append(reinterpret_cast<const char*>(&interp), sizeof interp);
  const std::string slot = std::string(path) + std::string(kInterpreterSlotSize - path.size(), '\0');
  const std::string code(code_size, 'c');
  return slot_late ? file + code + slot + "end" : file + slot + code;
}

} // namespace mendro::testutil
