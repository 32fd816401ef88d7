// Where the packer finds what it links a launcher from: beside an installed packer
// (PREFIX/bin/mendro-pack and PREFIX/lib/mendro/), or else in the build tree it was built in.
#pragma once
#include <string>

#include "pack/pack_error.hpp"
#include "pack/link/target.hpp"

namespace mendro::pack {

struct LinkFiles {
  std::string main_object;
  std::string launcher_library;
  std::string lzma_library;
  std::string default_loader; // the musl loader carried when --loader is not given
};

// Installed files win when the packer's own directory has them, so that an installed packer
// never reaches back into a build tree that may have moved on.
// TARGET's files; an error says how to get them when this packer was built without them.
PackResult<LinkFiles> locate_link_files(const TargetBuild& target);

} // namespace mendro::pack
