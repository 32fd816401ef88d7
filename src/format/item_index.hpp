// The item index: a section that is not loaded, written by the packer's link step and read by
// inspect, verify and a launcher that checks a file it downloaded, which thus find the embedded items
// in a launcher without a symbol table. After the magic, in the order of MENDRO_EMBEDDED_ITEMS,
// little-endian quads: for a byte range its address, its length as linked and the address of its
// _size quad; for a number its address. When the launcher carries optional items, a quad follows
// whose bit N (from the lowest) says that it carries the list's optional item N, and then each one it
// carries as a byte range; a launcher that carries none has the index it had before optional items
// were.
#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "format/embedded.hpp"
#include "format/targets.hpp"

namespace mendro {

inline constexpr const char* kItemIndexSection = ".mendro_index";
inline constexpr std::string_view kItemIndexMagic = "mendro-items-v02";

// Why a file's items cannot be found; ITEM names the symbol at fault where one is.
struct ItemIndexError {
  enum class Problem : std::uint8_t {
    NotElf,          // not an ELF file
    TruncatedHeader, // shorter than an ELF header
    NotALauncher,    // not a 64-bit little-endian ELF file of a target
    NoSectionTable,  // no usable section header table
    SectionTableCut, // the section header table runs past the end of the file
    IndexCut,        // the index section runs past the end of the file
    ForeignIndex,    // an index without this magic
    NoIndex,         // no index section
    IndexEnds,       // the index ends before ITEM
    SizeDisagrees,   // ITEM_size says SAID bytes, the item spans LINKED
    NoFileBytes,     // ITEM lies in a section with no file bytes
    PastSection,     // ITEM runs past the end of its section
    PastFile,        // ITEM runs past the end of the file
    NotInSection,    // ITEM is not in a section of the file
  };
  Problem problem = Problem::NotElf;
  std::string_view item{}; // "mendro_payload_xz", "mendro_payload_xz_size"
  std::uint64_t said = 0, linked = 0;
};

// A launcher's items, read from its file: views into FILE, which must outlive them.
struct LauncherItems {
  const Target* target = nullptr; // by its ELF machine
  EmbeddedResources items{};
};

// Finds the items of the launcher file FILE through its section headers and its item index, each
// byte range inside FILE where a loaded section places it.
std::expected<LauncherItems, ItemIndexError> read_launcher_items(std::string_view file);

} // namespace mendro
