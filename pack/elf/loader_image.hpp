// The musl dynamic loader the launcher carries, and the fixed path it is deployed at.
#pragma once
#include <optional>
#include <string>

#include "pack/pack_error.hpp"

namespace mendro::pack {

// The loader of the musl package on the build host.
inline constexpr const char* kDefaultLoader = "/lib/x86_64-linux-musl/libc.so";

struct LoaderImage {
  std::string source; // the file it was read from, links resolved
  std::string image;  // its bytes
  std::string path;   // "/tmp/libc-musl-<sha256 of image>.so"
};

// Reads the loader given by --loader, or the default one when none is given.
PackResult<LoaderImage> load_loader_image(const std::optional<std::string>& explicit_path);

// "/tmp/libc-musl-" + DIGEST + ".so"
std::string loader_path_for(const std::string& sha256_hex);

} // namespace mendro::pack
