/*
 * Recovers a launcher's embedded items from its file bytes alone, as views into them. The section
 * headers are read first, then the index section is found by name, and IndexReader consumes its
 * quads from front to back while bytes_at turns the addresses among them into file bytes. The
 * index holds no names, so the reads must follow the order of MENDRO_EMBEDDED_ITEMS exactly. The
 * first problem met ends the reading and reaches the caller as an ItemIndexError.
 */
#include "format/item_index.hpp"

#include <cstring>
#include <vector>

#include "format/elf_types.hpp"
#include "format/magics.hpp"

namespace mendro {

namespace {

using Problem = ItemIndexError::Problem;

std::unexpected<ItemIndexError> index_fail(Problem problem, std::string_view item = {}) {
  return std::unexpected(ItemIndexError{.problem = problem, .item = item});
}

// Copies a T out of BYTES at OFFSET; false when it does not lie wholly inside.
template <typename T>
bool read_at(std::string_view bytes, std::uint64_t offset, T& out) {
  // The offset is compared first, so the subtraction cannot wrap however large the offset is.
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

// As read_section_table returns it, names_index is within sections and target is not null, so
// later steps use both without a test. The section headers are copies, but bytes is still a view
// of the file.
struct SectionTable {
  std::string_view bytes;
  std::vector<Elf64_Shdr> sections;
  std::size_t names_index; // the section of section names
  const Target* target;
};

std::expected<SectionTable, ItemIndexError> read_section_table(std::string_view bytes) {
  Elf64_Ehdr header;
  if (!is_elf(bytes)) return index_fail(Problem::NotElf);
  if (!read_at(bytes, 0, header)) return index_fail(Problem::TruncatedHeader);
  const Target* target = target_of_elf_machine(header.e_machine);
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB || target == nullptr)
    return index_fail(Problem::NotALauncher);
  // Besides a missing table, this refuses a name section index outside it, which item_index relies
  // on when it indexes sections.
  if (header.e_shnum == 0 || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
    return index_fail(Problem::NoSectionTable);
  // The count has 16 bits, so even a false one allocates less than 4 MiB (65535 headers of 64
  // bytes) before the reads below find the table cut.
  SectionTable table{.bytes = bytes,
                     .sections = std::vector<Elf64_Shdr>(header.e_shnum),
                     .names_index = header.e_shstrndx,
                     .target = target};
  for (std::size_t i = 0; i < table.sections.size(); ++i) {
    // Entry 0 goes first, so an e_shoff beyond the file fails there, before adding to it could
    // wrap.
    if (!read_at(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), table.sections[i]))
      return index_fail(Problem::SectionTableCut);
  }
  return table;
}

// An empty view stands for a section without file bytes, one that runs past the file, and one of
// size 0. A caller that must tell them apart compares the result's size with sh_size, as
// item_index does.
std::string_view file_bytes_of(const SectionTable& table, const Elf64_Shdr& section) {
  if (section.sh_type == SHT_NOBITS || section.sh_offset > table.bytes.size() ||
      section.sh_size > table.bytes.size() - section.sh_offset)
    return {};
  return table.bytes.substr(section.sh_offset, section.sh_size);
}

// The index section's bytes after the magic, found by its name.
std::expected<std::string_view, ItemIndexError> item_index(const SectionTable& table) {
  const std::string_view section_names = file_bytes_of(table, table.sections[table.names_index]);
  for (const auto& section : table.sections) {
    // If the name section itself could not be read, its view is empty, every section is skipped
    // here and the result is NoIndex.
    if (section.sh_name >= section_names.size()) continue;
    const std::string_view rest = section_names.substr(section.sh_name);
    // Compares the whole name up to its NUL, so a longer name that merely begins the same does not
    // match.
    if (rest.substr(0, rest.find('\0')) != kItemIndexSection) continue;
    const std::string_view index = file_bytes_of(table, section);
    if (index.size() != section.sh_size) return index_fail(Problem::IndexCut);
    if (!index.starts_with(kItemIndexMagic)) return index_fail(Problem::ForeignIndex);
    return index.substr(kItemIndexMagic.size());
  }
  return index_fail(Problem::NoIndex);
}

// The file bytes behind [ADDRESS, ADDRESS + SIZE), found through the loaded section that holds
// them: the address less the section's address is the distance into its file bytes.
std::expected<std::string_view, ItemIndexError> bytes_at(const SectionTable& table, std::uint64_t address,
                                                         std::uint64_t size, std::string_view name) {
  // A section that ends where the next one begins also "holds" an address at its end; the one
  // that holds the whole range is the right one.
  for (const auto& section : table.sections) {
    // For a section at address 0x2000 with size 0x100 and file offset 0x1000, 8 bytes at 0x2040
    // lie 0x40 into it and so at offset 0x1040. Address 0x2100 is already outside.
    if ((section.sh_flags & SHF_ALLOC) == 0 || section.sh_type == SHT_NOBITS || address < section.sh_addr ||
        address - section.sh_addr >= section.sh_size || size > section.sh_size - (address - section.sh_addr))
      continue;
    const std::uint64_t offset = section.sh_offset + (address - section.sh_addr);
    if (offset <= table.bytes.size() && size <= table.bytes.size() - offset) return table.bytes.substr(offset, size);
  }
  // None does: say what is wrong with the nearest one.
  for (const auto& section : table.sections) {
    // Unlike the first pass, this one accepts an address exactly at a section's end and keeps
    // sections without file bytes, so that they can be reported. An item of zero bytes at a
    // section's end therefore passes the checks below and gives an empty view.
    if ((section.sh_flags & SHF_ALLOC) == 0 || address < section.sh_addr || address - section.sh_addr > section.sh_size)
      continue;
    if (section.sh_type == SHT_NOBITS) return index_fail(Problem::NoFileBytes, name);
    if (size > section.sh_size - (address - section.sh_addr)) return index_fail(Problem::PastSection, name);
    const std::uint64_t offset = section.sh_offset + (address - section.sh_addr);
    if (offset > table.bytes.size() || size > table.bytes.size() - offset) return index_fail(Problem::PastFile, name);
    return table.bytes.substr(offset, size);
  }
  return index_fail(Problem::NotInSection, name);
}

// Reads the index's quads one after another.
class IndexReader {
public:
  IndexReader(const SectionTable& table, std::string_view index) : table_(table), index_(index) {}

  bool at_end() const { return index_.empty(); }

  std::expected<std::uint64_t, ItemIndexError> next(std::string_view name) {
    std::uint64_t value = 0;
    // NAME only labels the error; nothing in the index is compared with it.
    if (index_.size() < sizeof value) return index_fail(Problem::IndexEnds, name);
    std::memcpy(&value, index_.data(), sizeof value);
    index_.remove_prefix(sizeof value);
    return value;
  }

  // The index holds the number's address, not the number, so this takes one quad from the index
  // and then reads 8 bytes where that address leads.
  std::expected<std::uint64_t, ItemIndexError> quad(std::string_view name) {
    auto address = next(name);
    if (!address) return std::unexpected(address.error());
    auto bytes = bytes_at(table_, *address, 8, name);
    if (!bytes) return std::unexpected(bytes.error());
    std::uint64_t value = 0;
    std::memcpy(&value, bytes->data(), 8);
    return value;
  }

  // A byte range: its address, its length as linked, and its NAME_size quad (SIZE_NAME), which the
  // launcher reads.
  std::expected<std::string_view, ItemIndexError> bytes(std::string_view name, std::string_view size_name) {
    // Takes three quads in the order they were written: address, linked length, address of the
    // size. Changing the order of these calls would misread this item and the ones after it.
    auto address = next(name);
    if (!address) return std::unexpected(address.error());
    auto linked = next(name);
    if (!linked) return std::unexpected(linked.error());
    auto size = quad(size_name);
    if (!size) return std::unexpected(size.error());
    // The length the launcher will read must equal the length that was linked; the error carries
    // both numbers.
    if (*size != *linked)
      return std::unexpected(
          ItemIndexError{.problem = Problem::SizeDisagrees, .item = name, .said = *size, .linked = *linked});
    return bytes_at(table_, *address, *size, name);
  }

private:
  // Held by reference, so the table must outlive the reader.
  const SectionTable& table_;
  std::string_view index_;
};

} // namespace

std::expected<LauncherItems, ItemIndexError> read_launcher_items(std::string_view file) {
  auto table = read_section_table(file);
  if (!table) return std::unexpected(table.error());
  auto index = item_index(*table);
  if (!index) return std::unexpected(index.error());
  LauncherItems launcher{.target = table->target, .items = {}};
  EmbeddedResources& items = launcher.items;
  IndexReader reader(*table, *index);
// Expanded once per item in list order. The symbol names are string literals, so the item named in
// an error stays valid after the file's bytes are gone.
#define MENDRO_READ_BYTES(name)                                                                                        \
  if (auto read = reader.bytes("mendro_" #name, "mendro_" #name "_size")) items.name = *read;                          \
  else return std::unexpected(read.error());
#define MENDRO_READ_QUAD(name)                                                                                         \
  if (auto read = reader.quad("mendro_" #name)) items.name = *read;                                                    \
  else return std::unexpected(read.error());
#define MENDRO_SKIP_ITEM(name)
  // Six byte ranges of three quads and two numbers of one make 20 quads, 160 bytes after the
  // magic. An index that ends here carries no optional items, and they stay nullopt.
  MENDRO_EMBEDDED_ITEMS(MENDRO_READ_BYTES, MENDRO_READ_QUAD, MENDRO_SKIP_ITEM)
  if (reader.at_end()) return launcher;
  auto carried = reader.next("the optional items");
  if (!carried) return std::unexpected(carried.error());
  std::uint64_t bit = 1;
// The bit moves on for an absent item too, which keeps bit N tied to the list's optional item N.
// With one optional item, a value of 1 reads its three quads and a value of 0 reads none.
#define MENDRO_READ_OPTIONAL(name)                                                                                     \
  if (*carried & bit) {                                                                                                \
    if (auto read = reader.bytes("mendro_" #name, "mendro_" #name "_size")) items.name = *read;                        \
    else return std::unexpected(read.error());                                                                         \
  }                                                                                                                    \
  bit <<= 1;
  MENDRO_EMBEDDED_ITEMS(MENDRO_SKIP_ITEM, MENDRO_SKIP_ITEM, MENDRO_READ_OPTIONAL)
  return launcher;
}

} // namespace mendro
