#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/sys_errors.hpp"
#include "core/try.hpp"

namespace mendro {

SysResult<Fd> open_sys_path(const SysPath& path, int flags, mode_t mode) {
  // openat rather than open: the same system call under every C library (musl's open adds an
  // fcntl for O_CLOEXEC that the kernels it supports do not need).
  int fd = retry_interrupted([&] { return ::openat(AT_FDCWD, path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return sys_fail(SysOp::Open, errno);
  return Fd(fd);
}

SysResult<Fd> open_for_reading(std::string_view path) {
  auto sys = SysPath::from(path);
  if (!sys) return sys_fail(SysOp::Open, ENAMETOOLONG);
  return open_sys_path(*sys, O_RDONLY | O_NOCTTY, 0);
}

SysResult<std::string> read_whole_file(int fd, std::size_t limit) {
  std::string bytes;
  // Size the buffer from the file's length when it has one, so a large file is read without
  // regrowing; one byte more than the limit tells an over-long file apart.
  struct stat status;
  std::size_t guess = 512;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    guess = static_cast<std::size_t>(status.st_size) + 1;
  bytes.resize(std::min(limit + 1, guess));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(std::min(limit + 1, bytes.size() * 2));
    std::size_t want = std::min(bytes.size() - used, kMaxIoChunk);
    ssize_t n = retry_interrupted([&] { return ::read(fd, bytes.data() + used, want); });
    if (n < 0) return sys_fail(SysOp::Read, errno);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > limit) return std::unexpected(SysError(Error::FileTooBig));
  }
  bytes.resize(used);
  return bytes;
}

SysResult<std::string_view> read_small_file(int fd, std::span<char> buffer, std::size_t limit, std::string& spill) {
  ssize_t n = retry_interrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n < 0) return sys_fail(SysOp::Read, errno);
  const auto got = static_cast<std::size_t>(n);
  if (got > limit) return std::unexpected(SysError(Error::FileTooBig));
  if (got < buffer.size()) return std::string_view(buffer.data(), got);
  if (::lseek(fd, 0, SEEK_SET) != 0) return sys_fail(SysOp::Read, errno);
  spill = MENDRO_TRY(read_whole_file(fd, limit));
  return std::string_view(spill);
}

SysResult<Fd> create_file(std::string_view path, mode_t mode, CreateOptions options) {
  auto sys = SysPath::from(path);
  if (!sys) return sys_fail(SysOp::Open, ENAMETOOLONG);
  int flags = (options.read_also ? O_RDWR : O_WRONLY) | O_CREAT;
  if (options.truncate) flags |= O_TRUNC;
  if (options.exclusive) flags |= O_EXCL;
  if (options.no_follow) flags |= O_NOFOLLOW;
  return open_sys_path(*sys, flags, mode);
}

SysResult<> write_all(int fd, std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = retry_interrupted([&] { return ::write(fd, data.data(), std::min(data.size(), kMaxIoChunk)); });
    if (n < 0) return sys_fail(SysOp::Write, errno);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<std::string> read_link(std::string_view path) {
  auto sys = SysPath::from(path);
  if (!sys) return sys_fail(SysOp::Readlink, ENAMETOOLONG);
  char target[kMaxSysPath + 1];
  ssize_t n = ::readlink(sys->c_str(), target, sizeof target);
  if (n < 0) return sys_fail(SysOp::Readlink, errno);
  return std::string(target, static_cast<std::size_t>(n));
}

} // namespace mendro
