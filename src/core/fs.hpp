// Opening, reading and writing whole files through the system calls, with their retries and their
// error names.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/sys_errors.hpp"
#include "core/sys_path.hpp"

namespace mendro {

// Largest single read or write request.
inline constexpr std::size_t kMaxIoChunk = 2147479552;

struct CreateOptions {
  bool read_also = false;
  bool truncate = false;
  bool exclusive = false;
  bool no_follow = false;
};

// Opens a path close-on-exec, repeating an interrupted call; errors by the open table.
SysResult<Fd> open_sys_path(const SysPath& path, int flags, mode_t mode = 0);
SysResult<Fd> open_for_reading(std::string_view path);
SysResult<std::string> read_whole_file(int fd, std::size_t limit);
// The same for a file that is nearly always shorter than BUFFER: one read into it (a read that
// returns less than asked has reached the end of a regular file), no status call. A file that
// fills BUFFER is read again from its start into SPILL. The bytes are BUFFER's or SPILL's.
SysResult<std::string_view> read_small_file(int fd, std::span<char> buffer, std::size_t limit, std::string& spill);
SysResult<Fd> create_file(std::string_view path, mode_t mode, CreateOptions options);
SysResult<> write_all(int fd, std::span<const char> data);
inline SysResult<> write_all(int fd, std::string_view data) { return write_all(fd, std::span(data.data(), data.size())); }
inline SysResult<> write_all(int fd, const std::string& data) { return write_all(fd, std::string_view(data)); }

// The target of a symbolic link, cut at 4096 bytes.
SysResult<std::string> read_link(std::string_view path);

} // namespace mendro
