// What a path names, asked by path: its kind, mode and size, the path it resolves to, and whether
// files can be made in a directory. For a caller that reports a path as the user gave it; code that
// then uses the file works on descriptors.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mendro {

enum class FileKind : std::uint8_t { Regular, Directory, Link, CharDevice, BlockDevice, Fifo, Socket, Other };

struct PathStatus {
  FileKind kind;
  std::uint64_t mode; // type and permission bits as the system gives them
  std::uint64_t size;
};

enum class Links : std::uint8_t { Follow, Stay };

// The status of what PATH names; with Links::Stay, of a symbolic link itself.
Result<PathStatus> path_status(std::string_view path, Links links = Links::Follow);
// Whether PATH is a directory that this process can create files in (write and search access).
Result<> can_create_in(std::string_view dir);
// Whether this process may run the program at PATH (execute access).
Result<> can_run(std::string_view path);
// PATH with every symbolic link, "." and ".." resolved; the file must exist.
Result<std::string> resolved_path(std::string_view path);

} // namespace mendro
