/*
 * Wraps the file system calls so that callers get a Result carrying a named error instead of a
 * return code and errno. Calls that take a path first build a SysPath from it, and the openers
 * then hand back an Fd for the descriptor calls to work on. Whole-file reading is built on single
 * reads, and small-file reading falls back to it when its buffer fills. The descriptor calls
 * borrow the number and leave it open.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/bytes.hpp"
#include "core/open_path.hpp"
#include "core/retry.hpp"
#include "core/stat_status.hpp"
#include "core/try.hpp"

namespace mendro {

Result<Fd> open_sys_path(const SysPath& path, int flags, std::uint32_t mode) {
  // openat rather than open: the same system call under every C library (musl's open adds an
  // fcntl for O_CLOEXEC that the kernels it supports do not need).
  int fd = retry_interrupted([&] { return ::openat(AT_FDCWD, path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return sys_fail(SysOp::Open, errno);
  return Fd(fd);
}

Result<Fd> open_for_reading(std::string_view path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  return open_sys_path(sys, O_RDONLY | O_NOCTTY, 0);
}

Result<Fd> open_without_following(std::string_view path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  // O_NONBLOCK stays set on the returned descriptor; it makes no difference to reads from a
  // regular file.
  return open_sys_path(sys, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

Result<Fd> open_for_reading_at(int dir_fd, const char* relative) {
  int fd = retry_interrupted([&] { return ::openat(dir_fd, relative, O_RDONLY | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return sys_fail(SysOp::Open, errno);
  return Fd(fd);
}

Result<Fd> create_file(std::string_view path, std::uint32_t mode, bool truncate) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  // The mode counts only when the call creates the file; one already there keeps its permissions.
  // Without truncate it also keeps whatever bytes lie past those newly written.
  return open_sys_path(sys, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0), mode);
}

Result<Fd> create_new_file(std::string_view path, std::uint32_t mode) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  // O_EXCL makes the check for the name and the creation one step, so of two callers racing for a
  // name just one succeeds.
  return open_sys_path(sys, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

Result<std::string> read_whole_file(int fd, std::size_t limit) {
  std::string bytes;
  // Size the buffer from the file's length when it has one, so a large file is read without
  // regrowing; one byte more than the limit tells an over-long file apart.
  struct stat status;
  // Starting size when the status gives no useful length, as with /proc files, which report 0.
  std::size_t guess = 512;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    guess = static_cast<std::size_t>(status.st_size) + 1;
  // The spare byte lets the end be seen without regrowing: with a limit of 1000, a 300-byte file
  // gets 301 bytes, reads 300, then reads 0. A 5000-byte file gets 1001, and filling them is
  // enough to refuse it.
  bytes.resize(std::min(limit + 1, guess));
  std::size_t used = 0;
  for (;;) {
    // Keeps the request below from being empty, since a read of 0 bytes would look like the end.
    // This always grows, because used is at most limit here: with a limit of 1000, 512 becomes
    // 1001.
    if (used == bytes.size()) bytes.resize(std::min(limit + 1, bytes.size() * 2));
    std::size_t want = std::min(bytes.size() - used, kMaxIoChunk);
    std::size_t n = MENDRO_TRY(read_some(fd, std::span(bytes.data() + used, want)));
    if (n == 0) break;
    used += n;
    if (used > limit) return fail(Error::FileTooBig);
  }
  // Cuts off the tail that resize filled with zeros and no read reached.
  bytes.resize(used);
  return bytes;
}

Result<std::string_view> read_small_file(int fd, std::span<char> buffer, std::size_t limit, std::string& spill) {
  const std::size_t got = MENDRO_TRY(read_some(fd, buffer));
  if (got > limit) return fail(Error::FileTooBig);
  // Only a short read proves the end was reached. With a 4096-byte buffer, 4095 bytes are returned
  // from it, while exactly 4096 may be the start of a longer file.
  if (got < buffer.size()) return std::string_view(buffer.data(), got);
  // The first read moved the offset, so without this the second pass would miss the start. A
  // descriptor that cannot seek fails here.
  if (::lseek(fd, 0, SEEK_SET) != 0) return sys_fail(SysOp::Read, errno);
  spill = MENDRO_TRY(read_whole_file(fd, limit));
  return std::string_view(spill);
}

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
  ssize_t n = retry_interrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n < 0) return sys_fail(SysOp::Read, errno);
  return static_cast<std::size_t>(n);
}

Result<> write_all(int fd, std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = retry_interrupted([&] { return ::write(fd, data.data(), std::min(data.size(), kMaxIoChunk)); });
    if (n < 0) return sys_fail(SysOp::Write, errno);
    // A write may take fewer bytes than offered: if 6 of 10 go out, the next round offers the last
    // 4.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> sync_data(int fd) {
  if (retry_interrupted([&] { return ::fdatasync(fd); }) != 0) return sys_fail(SysOp::Sync, errno);
  return {};
}

Result<> sync_file_system(int fd) {
  if (::syncfs(fd) != 0) return sys_fail(SysOp::Sync, errno);
  return {};
}

Result<std::uint64_t> free_bytes(int fd) {
  struct statvfs fs;
  if (::fstatvfs(fd, &fs) != 0) return sys_fail(SysOp::Access, errno);
  // Widened before multiplying so that the product is formed in 64 bits; 1000 blocks of 4096 bytes
  // give 4096000.
  return std::uint64_t(fs.f_bavail) * fs.f_frsize;
}

Result<> change_mode(int fd, std::uint32_t mode) {
  if (retry_interrupted([&] { return ::fchmod(fd, mode); }) != 0) return sys_fail(SysOp::Fchmod, errno);
  return {};
}

std::uint32_t current_umask() {
  const mode_t mask = ::umask(0);
  (void)::umask(mask);
  return mask;
}

Result<std::string> read_link(std::string_view path) {
  auto sys = SysPath::from(path);
  if (!sys) return fail(Error::NameTooLong);
  char target[kMaxSysPath + 1];
  ssize_t n = ::readlink(sys->c_str(), target, sizeof target);
  if (n < 0) return sys_fail(SysOp::Readlink, errno);
  // readlink adds no terminating NUL, so the length has to come from its result.
  return std::string(target, static_cast<std::size_t>(n));
}

Result<PathStatus> file_status(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return sys_fail(SysOp::Access, errno);
  return status_of(st);
}

bool file_begins_with(int fd, std::string_view bytes) {
  // Needed before the mapping, as mmap refuses a length of 0.
  if (bytes.empty()) return true;
  void* mapped = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped != MAP_FAILED) {
    // The comparison has to finish before munmap takes the bytes away.
    bool same = same_bytes(std::string_view(static_cast<const char*>(mapped), bytes.size()), bytes);
    ::munmap(mapped, bytes.size());
    return same;
  }
  std::unique_ptr<char, void (*)(void*)> read(static_cast<char*>(std::malloc(bytes.size())), std::free);
  if (!read) return false;
  // pread, like the mapping, leaves the file offset alone, so the caller's next read is not
  // shifted.
  ssize_t n = retry_interrupted([&] { return ::pread(fd, read.get(), bytes.size(), 0); });
  return n == static_cast<ssize_t>(bytes.size()) && same_bytes(std::string_view(read.get(), bytes.size()), bytes);
}

Result<bool> path_exists(std::string_view path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  if (::faccessat(AT_FDCWD, sys.c_str(), F_OK, 0) == 0) return true;
  // ENOTDIR means that a parent on the way is not a directory. Other errors, such as a denied
  // search, leave the question open and are reported.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return sys_fail(SysOp::Access, errno);
}

Result<> remove_file(std::string_view path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  if (::unlink(sys.c_str()) != 0 && errno != ENOENT) return sys_fail(SysOp::Unlink, errno);
  return {};
}

Result<bool> allows_programs(std::string_view path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  struct statvfs fs;
  // The order matters: fs is filled in only when statvfs succeeds, so its flags are looked at only
  // then.
  return ::statvfs(sys.c_str(), &fs) != 0 || (fs.f_flag & ST_NOEXEC) == 0;
}

} // namespace mendro
