// The first bytes that tell the kinds of file a release holds apart, for the packer and the
// launcher alike. The release archive's own magic is its format's, in archive.hpp.
#pragma once
#include <string_view>

namespace mendro {

inline constexpr std::string_view kElfMagic{"\177ELF", 4};
inline constexpr std::string_view kStaticLibraryMagic = "!<arch>\n";

inline bool is_elf(std::string_view bytes) { return bytes.starts_with(kElfMagic); }

} // namespace mendro
