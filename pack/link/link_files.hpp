// Where the packer finds what it links a launcher from: beside an installed packer
// (PREFIX/bin/mendro-pack and PREFIX/lib/mendro/), or else in the build tree it was built in.
#pragma once
#include <string>

#include "pack/pack_error.hpp"

namespace mendro::pack {

struct LinkFiles {
  std::string main_object;
  std::string launcher_library;
  std::string lzma_library;
};

// Installed files win when the packer's own directory has them, so that an installed packer
// never reaches back into a build tree that may have moved on.
PackResult<LinkFiles> locate_link_files();

} // namespace mendro::pack
