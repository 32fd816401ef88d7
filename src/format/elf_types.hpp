// The parts of the ELF format that the launcher and the packer read, as the format defines them:
// 64-bit files only, little-endian on the targets. Our own, so that the format's readers need no
// system header.
#pragma once
#include <cstddef>
#include <cstdint>

namespace mendro {

// clang-format off
inline constexpr std::size_t EI_NIDENT = 16;
inline constexpr std::size_t EI_CLASS = 4, EI_DATA = 5;
inline constexpr unsigned char ELFCLASS64 = 2, ELFDATA2LSB = 1;

inline constexpr std::uint16_t EM_X86_64 = 62, EM_AARCH64 = 183;

inline constexpr std::uint32_t PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3;
inline constexpr std::uint32_t SHT_NOBITS = 8;
inline constexpr std::uint64_t SHF_ALLOC = 2;
inline constexpr std::int64_t DT_NULL = 0, DT_NEEDED = 1, DT_STRTAB = 5, DT_STRSZ = 10, DT_RPATH = 15,
                              DT_RUNPATH = 29;
// clang-format on

struct Elf64_Ehdr {
  unsigned char e_ident[EI_NIDENT];
  std::uint16_t e_type;
  std::uint16_t e_machine;
  std::uint32_t e_version;
  std::uint64_t e_entry;
  std::uint64_t e_phoff;
  std::uint64_t e_shoff;
  std::uint32_t e_flags;
  std::uint16_t e_ehsize;
  std::uint16_t e_phentsize;
  std::uint16_t e_phnum;
  std::uint16_t e_shentsize;
  std::uint16_t e_shnum;
  std::uint16_t e_shstrndx;
};

struct Elf64_Phdr {
  std::uint32_t p_type;
  std::uint32_t p_flags;
  std::uint64_t p_offset;
  std::uint64_t p_vaddr;
  std::uint64_t p_paddr;
  std::uint64_t p_filesz;
  std::uint64_t p_memsz;
  std::uint64_t p_align;
};

struct Elf64_Shdr {
  std::uint32_t sh_name;
  std::uint32_t sh_type;
  std::uint64_t sh_flags;
  std::uint64_t sh_addr;
  std::uint64_t sh_offset;
  std::uint64_t sh_size;
  std::uint32_t sh_link;
  std::uint32_t sh_info;
  std::uint64_t sh_addralign;
  std::uint64_t sh_entsize;
};

struct Elf64_Dyn {
  std::int64_t d_tag;
  union {
    std::uint64_t d_val;
    std::uint64_t d_ptr;
  } d_un;
};

static_assert(sizeof(Elf64_Ehdr) == 64 && sizeof(Elf64_Phdr) == 56 && sizeof(Elf64_Shdr) == 64 &&
              sizeof(Elf64_Dyn) == 16);

} // namespace mendro
