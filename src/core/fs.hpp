// Opening, reading and writing files through the system calls, with their retries and their error
// names: the one place outside the directory helpers that touches files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/path_status.hpp"
#include "core/error.hpp"
#include "core/sys_path.hpp"

namespace mendro {

// Largest single read or write request.
inline constexpr std::size_t kMaxIoChunk = 2147479552;

// Opening is close-on-exec and repeats an interrupted call; errors by the open table.
Result<Fd> open_for_reading(std::string_view path);
// For reading a file that may be anything: a link is not followed and a fifo is not waited on.
Result<Fd> open_without_following(std::string_view path);
// RELATIVE, a path below the directory open at DIR_FD, opened for reading.
Result<Fd> open_for_reading_at(int dir_fd, const char* relative);
// Creates the file (or opens the one there) for writing with MODE, less the umask; TRUNCATE empties it.
Result<Fd> create_file(std::string_view path, std::uint32_t mode, bool truncate = false);
// Creates a new file for writing with MODE, never through a link: PathAlreadyExists when the name is taken.
Result<Fd> create_new_file(std::string_view path, std::uint32_t mode);

Result<std::string> read_whole_file(int fd, std::size_t limit);
// The same for a file that is nearly always shorter than BUFFER: one read into it (a read that
// returns less than asked has reached the end of a regular file), no status call. A file that
// fills BUFFER is read again from its start into SPILL. The bytes are BUFFER's or SPILL's.
Result<std::string_view> read_small_file(int fd, std::span<char> buffer, std::size_t limit, std::string& spill);
// One read into BUFFER: how much it gave, 0 at the end.
Result<std::size_t> read_some(int fd, std::span<char> buffer);
Result<> write_all(int fd, std::span<const char> data);
inline Result<> write_all(int fd, std::string_view data) {
  return write_all(fd, std::span(data.data(), data.size()));
}
inline Result<> write_all(int fd, const std::string& data) { return write_all(fd, std::string_view(data)); }
// The file's data on the disk.
Result<> sync_data(int fd);
// Everything written to the file system holding the open file on the disk.
Result<> sync_file_system(int fd);
// The bytes an unprivileged user may still write to the file system holding the open file.
Result<std::uint64_t> free_bytes(int fd);
// Sets the open file's mode, which the umask does not reduce.
Result<> change_mode(int fd, std::uint32_t mode);
// The process's file mode creation mask (read by setting it and setting it back).
std::uint32_t current_umask();

// The target of a symbolic link, cut at 4096 bytes.
Result<std::string> read_link(std::string_view path);

// The open file's status; errors by the access table.
Result<PathStatus> file_status(int fd);
// Whether the open file's first BYTES.size() bytes are BYTES: one mapping of them, faulted in as
// the comparison reaches them, or where the file system cannot map, one read when there is memory
// for it. The caller knows the file is at least that long.
bool file_begins_with(int fd, std::string_view bytes);

// Whether anything is at PATH (links followed); a missing file or directory on the way is false.
Result<bool> path_exists(std::string_view path);
// Removes a file or link; one that is not there counts as removed.
Result<> remove_file(std::string_view path);
// False when the file system holding PATH is mounted noexec, so that no program may run from it. A
// file system that cannot be asked is taken to allow them.
Result<bool> allows_programs(std::string_view path);

} // namespace mendro
