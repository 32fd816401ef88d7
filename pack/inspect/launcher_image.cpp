#include "pack/inspect/launcher_image.hpp"

#include <elf.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/try.hpp"
#include "pack/elf/elf.hpp"
#include "pack/file_io.hpp"

namespace mendro::pack {

namespace {

struct SymbolTable {
  std::string_view bytes;
  std::vector<Elf64_Shdr> sections;
  std::vector<Elf64_Sym> symbols;
  std::string_view names;
};

// The file bytes behind [VALUE, VALUE + SIZE) of the symbol's section, found through the
// section header: the address less the section's address is the distance into its file bytes.
PackResult<std::string_view> symbol_bytes(const SymbolTable& table, const Elf64_Sym& symbol, std::uint64_t size,
                                          const std::string& name) {
  if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx >= table.sections.size())
    return pack_fail(name + " is not in a section of the file");
  const Elf64_Shdr& section = table.sections[symbol.st_shndx];
  if (section.sh_type == SHT_NOBITS) return pack_fail(name + " lies in a section with no file bytes");
  if (symbol.st_value < section.sh_addr || size > section.sh_size ||
      symbol.st_value - section.sh_addr > section.sh_size - size)
    return pack_fail(name + " runs past the end of its section");
  const std::uint64_t offset = section.sh_offset + (symbol.st_value - section.sh_addr);
  if (offset > table.bytes.size() || size > table.bytes.size() - offset)
    return pack_fail(name + " runs past the end of the file");
  return table.bytes.substr(offset, size);
}

PackResult<SymbolTable> read_symbol_table(std::string_view bytes) {
  Elf64_Ehdr header;
  if (bytes.size() < SELFMAG || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return pack_fail("not an ELF file");
  if (!read_at(bytes, 0, header)) return pack_fail("truncated ELF header");
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_X86_64)
    return pack_fail("not an x86-64 ELF file, so not a launcher");
  if (header.e_shnum == 0 || header.e_shentsize != sizeof(Elf64_Shdr))
    return pack_fail("the ELF file has no usable section header table");

  SymbolTable table{.bytes = bytes, .sections = std::vector<Elf64_Shdr>(header.e_shnum), .symbols = {}, .names = {}};
  for (std::size_t i = 0; i < table.sections.size(); ++i) {
    if (!read_at(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), table.sections[i]))
      return pack_fail("the section header table runs past the end of the file (truncated?)");
  }
  const Elf64_Shdr* symtab = nullptr;
  for (const auto& section : table.sections) {
    if (section.sh_type == SHT_SYMTAB) symtab = &section;
  }
  if (symtab == nullptr) return pack_fail("the ELF file has no symbol table (was the launcher stripped?)");
  if (symtab->sh_link >= table.sections.size() || symtab->sh_entsize != sizeof(Elf64_Sym))
    return pack_fail("malformed symbol table");
  const Elf64_Shdr& strtab = table.sections[symtab->sh_link];
  if (strtab.sh_offset > bytes.size() || strtab.sh_size > bytes.size() - strtab.sh_offset ||
      symtab->sh_offset > bytes.size() || symtab->sh_size > bytes.size() - symtab->sh_offset)
    return pack_fail("the symbol table runs past the end of the file (truncated?)");
  table.names = bytes.substr(strtab.sh_offset, strtab.sh_size);
  table.symbols.resize(symtab->sh_size / sizeof(Elf64_Sym));
  // An empty table has no storage to copy into.
  if (!table.symbols.empty())
    std::memcpy(table.symbols.data(), bytes.data() + symtab->sh_offset, table.symbols.size() * sizeof(Elf64_Sym));
  return table;
}

std::optional<Elf64_Sym> find_symbol(const SymbolTable& table, std::string_view name) {
  for (const auto& symbol : table.symbols) {
    if (symbol.st_name >= table.names.size()) continue;
    auto rest = table.names.substr(symbol.st_name);
    if (rest.starts_with(name) && rest.size() > name.size() && rest[name.size()] == '\0') return symbol;
  }
  return std::nullopt;
}

PackResult<std::uint64_t> read_quad(const SymbolTable& table, const std::string& name) {
  auto symbol = find_symbol(table, name);
  if (!symbol) return pack_fail("no symbol " + name + " (not a launcher built by mendro-pack?)");
  auto bytes = MENDRO_TRY(symbol_bytes(table, *symbol, 8, name));
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data(), 8);
  return value;
}

// An item is its bytes symbol and the quad NAME_size giving their length.
PackResult<std::string_view> read_item(const SymbolTable& table, const std::string& name) {
  auto size = MENDRO_TRY(read_quad(table, name + "_size"));
  auto symbol = find_symbol(table, name);
  if (!symbol) return pack_fail("no symbol " + name + " (not a launcher built by mendro-pack?)");
  if (symbol->st_size != size)
    return pack_fail(name + "_size says " + std::to_string(size) + " bytes, the symbol " + name + " spans " +
                     std::to_string(symbol->st_size));
  return symbol_bytes(table, *symbol, size, name);
}

} // namespace

PackResult<LauncherImage> LauncherImage::open(const std::string& path) {
  auto image = from_bytes(MENDRO_TRY(read_file(path)));
  if (!image) return file_fail(path, image.error().message);
  return image;
}

PackResult<LauncherImage> LauncherImage::from_bytes(std::string bytes) {
  LauncherImage image(std::move(bytes));
  auto table = MENDRO_TRY(read_symbol_table(*image.bytes_));

  EmbeddedResources& items = image.items_;
  // The byte ranges first, then the numbers, so that a file lacking them all is named by its first.
#define MENDRO_READ_BYTES(name) items.name = MENDRO_TRY(read_item(table, "mendro_" #name));
#define MENDRO_SKIP(name)
  MENDRO_EMBEDDED_ITEMS(MENDRO_READ_BYTES, MENDRO_SKIP)
#define MENDRO_READ_QUAD(name) items.name = MENDRO_TRY(read_quad(table, "mendro_" #name));
  MENDRO_EMBEDDED_ITEMS(MENDRO_SKIP, MENDRO_READ_QUAD)
  return image;
}

} // namespace mendro::pack
