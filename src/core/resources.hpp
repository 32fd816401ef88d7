// What the launcher carries: read-only items placed in the executable when it is linked.
#pragma once
#include <cstdint>
#include <string_view>

namespace mendro {

struct EmbeddedResources {
  std::string_view metadata_text;    // compact JSON describing the release
  std::string_view payload_xz;       // one XZ stream holding the release archive
  std::uint64_t payload_size = 0;    // exact decoded length of that archive
  std::string_view loader_image;     // the C library's dynamic loader for the runtime's executables
  std::string_view loader_path;      // "/tmp/libc-musl-<sha256 of loader_image>.so"
  std::string_view application_name; // names the installation directory and the override variable
};

} // namespace mendro
