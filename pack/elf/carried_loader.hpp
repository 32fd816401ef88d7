// The musl dynamic loader the launcher carries, and the path it is deployed at.
#pragma once
#include <optional>
#include <string>

#include "pack/pack_error.hpp"
#include "pack/link/target.hpp"

namespace mendro::pack {

struct CarriedLoader {
  std::string source; // the file it was read from, links resolved
  std::string image;  // its bytes
  std::string path;   // "/tmp/libc-musl-<sha256 of image>.so"
};

// Reads the loader given by --loader, or DEFAULT_PATH when none is given; it must be an ELF file
// for TARGET's machine.
PackResult<CarriedLoader> read_carried_loader(const std::optional<std::string>& explicit_path,
                                              const std::string& default_path, const TargetBuild& target);

} // namespace mendro::pack
