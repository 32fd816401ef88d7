// One file of a release directory as the archive will carry it.
#pragma once
#include <cstdint>
#include <string>

namespace mendro::pack {

struct TreeFile {
  std::string path;   // relative to the release directory, "/"-separated
  std::string source; // where to read it
  std::uint64_t mode; // type and permission bits, as the file system gives them
  std::uint64_t size;
};

} // namespace mendro::pack
