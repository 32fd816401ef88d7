// The item index: a section that is not loaded, written by the link step and read by inspect and
// verify, which thus find the embedded items in a launcher without a symbol table. After the
// magic, in the order of MENDRO_EMBEDDED_ITEMS, little-endian quads: for a byte range its address,
// its length as linked and the address of its _size quad; for a number its address. When the
// launcher carries optional items, a quad follows whose bit N (from the lowest) says that it
// carries the list's optional item N, and then each one it carries as a byte range; a launcher
// that carries none has the index it had before optional items were.
#pragma once
#include <string_view>

namespace mendro::pack {

inline constexpr const char* kItemIndexSection = ".mendro_index";
inline constexpr std::string_view kItemIndexMagic = "mendro-items-v02";

} // namespace mendro::pack
