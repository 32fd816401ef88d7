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

// Permission bits beyond read, write and execute.
inline constexpr std::uint32_t kStickyBit = 01000;

struct FileTime {
  std::int64_t seconds = 0, nanoseconds = 0;
};

struct PathStatus {
  FileKind kind;
  std::uint64_t mode; // type and permission bits as the system gives them
  std::uint64_t size;
  std::uint32_t owner = 0, group = 0;
  std::uint64_t device = 0, inode = 0; // together, which file it is
  FileTime modified{}, changed{};      // of the data; of the data or the status

  bool is_directory() const { return kind == FileKind::Directory; }
  bool is_regular() const { return kind == FileKind::Regular; }
  bool is_link() const { return kind == FileKind::Link; }
  std::uint32_t permissions() const { return static_cast<std::uint32_t>(mode & 07777); }
  bool owned_by(std::uint32_t user) const { return owner == user; }
  bool writable_by_others() const { return (mode & 0002) != 0; }
  bool writable_by_group() const { return (mode & 0020) != 0; }
  bool searchable_by_others() const { return (mode & 0001) != 0; }
  bool sticky() const { return (mode & kStickyBit) != 0; }
  bool same_file(const PathStatus& other) const { return device == other.device && inode == other.inode; }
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
