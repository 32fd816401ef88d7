#include "pack/inspect/launcher_image.hpp"

#include <elf.h>

#include <cstring>
#include <vector>

#include "core/try.hpp"
#include "format/magics.hpp"
#include "pack/elf/elf.hpp"
#include "pack/file_io.hpp"
#include "pack/link/item_index.hpp"
#include "pack/target/target.hpp"

namespace mendro::pack {

namespace {

struct SectionTable {
  std::string_view bytes;
  std::vector<Elf64_Shdr> sections;
  std::size_t names_index; // the section of section names
  const TargetBuild* target;
};

PackResult<SectionTable> read_section_table(std::string_view bytes) {
  Elf64_Ehdr header;
  if (!is_elf(bytes)) return pack_fail("not an ELF file");
  if (!read_at(bytes, 0, header)) return pack_fail("truncated ELF header");
  const TargetBuild* target = target_of_machine(header.e_machine);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB || target == nullptr)
    return pack_fail("not a 64-bit x86-64 or aarch64 ELF file, so not a launcher");
  if (header.e_shnum == 0 || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
    return pack_fail("the ELF file has no usable section header table");
  SectionTable table{
      .bytes = bytes,
      .sections = std::vector<Elf64_Shdr>(header.e_shnum),
      .names_index = header.e_shstrndx,
      .target = target};
  for (std::size_t i = 0; i < table.sections.size(); ++i) {
    if (!read_at(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), table.sections[i]))
      return pack_fail("the section header table runs past the end of the file (truncated?)");
  }
  return table;
}

std::string_view file_bytes_of(const SectionTable& table, const Elf64_Shdr& section) {
  if (section.sh_type == SHT_NOBITS || section.sh_offset > table.bytes.size() ||
      section.sh_size > table.bytes.size() - section.sh_offset)
    return {};
  return table.bytes.substr(section.sh_offset, section.sh_size);
}

// The index section's bytes, found by its name.
PackResult<std::string_view> item_index(const SectionTable& table) {
  const std::string_view section_names = file_bytes_of(table, table.sections[table.names_index]);
  for (const auto& section : table.sections) {
    if (section.sh_name >= section_names.size()) continue;
    const std::string_view rest = section_names.substr(section.sh_name);
    if (rest.substr(0, rest.find('\0')) != kItemIndexSection) continue;
    const std::string_view index = file_bytes_of(table, section);
    if (index.size() != section.sh_size) return pack_fail("the item index runs past the end of the file (truncated?)");
    if (!index.starts_with(kItemIndexMagic)) return pack_fail("the item index is not one this packer reads");
    return index.substr(kItemIndexMagic.size());
  }
  return pack_fail("no item index (not a launcher built by mendro-pack?)");
}

// The file bytes behind [ADDRESS, ADDRESS + SIZE), found through the loaded section that holds
// them: the address less the section's address is the distance into its file bytes.
PackResult<std::string_view> bytes_at(const SectionTable& table, std::uint64_t address, std::uint64_t size,
                                      const std::string& name) {
  // A section that ends where the next one begins also "holds" an address at its end; the one
  // that holds the whole range is the right one.
  for (const auto& section : table.sections) {
    if ((section.sh_flags & SHF_ALLOC) == 0 || section.sh_type == SHT_NOBITS || address < section.sh_addr ||
        address - section.sh_addr >= section.sh_size || size > section.sh_size - (address - section.sh_addr))
      continue;
    const std::uint64_t offset = section.sh_offset + (address - section.sh_addr);
    if (offset <= table.bytes.size() && size <= table.bytes.size() - offset) return table.bytes.substr(offset, size);
  }
  // None does: say what is wrong with the nearest one.
  for (const auto& section : table.sections) {
    if ((section.sh_flags & SHF_ALLOC) == 0 || address < section.sh_addr || address - section.sh_addr > section.sh_size)
      continue;
    if (section.sh_type == SHT_NOBITS) return pack_fail(name + " lies in a section with no file bytes");
    if (size > section.sh_size - (address - section.sh_addr))
      return pack_fail(name + " runs past the end of its section");
    const std::uint64_t offset = section.sh_offset + (address - section.sh_addr);
    if (offset > table.bytes.size() || size > table.bytes.size() - offset)
      return pack_fail(name + " runs past the end of the file");
    return table.bytes.substr(offset, size);
  }
  return pack_fail(name + " is not in a section of the file");
}

// Reads the index's quads one after another.
class IndexReader {
public:
  IndexReader(const SectionTable& table, std::string_view index) : table_(table), index_(index) {}

  bool at_end() const { return index_.empty(); }

  PackResult<std::uint64_t> next(const std::string& name) {
    std::uint64_t value = 0;
    if (index_.size() < sizeof value) return pack_fail("the item index ends before " + name);
    std::memcpy(&value, index_.data(), sizeof value);
    index_.remove_prefix(sizeof value);
    return value;
  }

  PackResult<std::uint64_t> quad(const std::string& name) {
    auto address = MENDRO_TRY(next(name));
    auto bytes = MENDRO_TRY(bytes_at(table_, address, 8, name));
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), 8);
    return value;
  }

  // A byte range: its address, its length as linked, and its NAME_size quad, which the launcher reads.
  PackResult<std::string_view> bytes(const std::string& name) {
    auto address = MENDRO_TRY(next(name));
    auto linked = MENDRO_TRY(next(name));
    auto size = MENDRO_TRY(quad(name + "_size"));
    if (size != linked)
      return pack_fail(name + "_size says " + std::to_string(size) + " bytes, the item " + name + " spans " +
                       std::to_string(linked));
    return bytes_at(table_, address, size, name);
  }

private:
  const SectionTable& table_;
  std::string_view index_;
};

} // namespace

PackResult<LauncherImage> LauncherImage::open(const std::string& path) {
  auto image = from_bytes(MENDRO_TRY(read_file(path)));
  if (!image) return file_fail(path, image.error().message);
  return image;
}

PackResult<LauncherImage> LauncherImage::from_bytes(std::string bytes) {
  LauncherImage image(std::move(bytes));
  auto table = MENDRO_TRY(read_section_table(*image.bytes_));
  auto index = MENDRO_TRY(item_index(table));
  image.target_ = table.target->name;

  EmbeddedResources& items = image.items_;
  IndexReader reader(table, index);
#define MENDRO_READ_BYTES(name) items.name = MENDRO_TRY(reader.bytes("mendro_" #name));
#define MENDRO_READ_QUAD(name) items.name = MENDRO_TRY(reader.quad("mendro_" #name));
#define MENDRO_SKIP_ITEM(name)
  MENDRO_EMBEDDED_ITEMS(MENDRO_READ_BYTES, MENDRO_READ_QUAD, MENDRO_SKIP_ITEM)
  if (reader.at_end()) return image;
  const std::uint64_t carried = MENDRO_TRY(reader.next("the optional items"));
  std::uint64_t bit = 1;
#define MENDRO_READ_OPTIONAL(name)                                                                                     \
  if (carried & bit) items.name = MENDRO_TRY(reader.bytes("mendro_" #name));                                           \
  bit <<= 1;
  MENDRO_EMBEDDED_ITEMS(MENDRO_SKIP_ITEM, MENDRO_SKIP_ITEM, MENDRO_READ_OPTIONAL)
  return image;
}

} // namespace mendro::pack
