#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/sys_errors.hpp"
#include "core/try.hpp"

namespace mendro {

Result<SysPath> SysPath::from(std::string_view path) {
  if (path.size() > kMaxSysPath) return fail(Error::NameTooLong);
  SysPath sys;
  std::memcpy(sys.buffer_, path.data(), path.size());
  sys.buffer_[path.size()] = '\0';
  return sys;
}

std::string join_path(std::initializer_list<std::string_view> pieces) {
  std::string out;
  std::size_t total = 0;
  for (auto piece : pieces) total += piece.size() + 1;
  out.reserve(total);
  for (auto piece : pieces) {
    if (piece.empty()) continue;
    if (!out.empty()) {
      bool left = out.back() == '/', right = piece.front() == '/';
      if (left && right) piece.remove_prefix(1);
      else if (!left && !right) out.push_back('/');
    }
    out.append(piece);
  }
  return out;
}

std::optional<std::string_view> Environment::lookup(std::string_view name) const {
  if (!entries || name.find('=') != std::string_view::npos) return std::nullopt;
  for (auto entry = entries; *entry; ++entry) {
    std::string_view text(*entry);
    if (text.size() > name.size() && text[name.size()] == '=' && text.starts_with(name))
      return text.substr(name.size() + 1);
  }
  return std::nullopt;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Fd> open_sys_path(const SysPath& path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail(sys_errors::open(errno));
  }
}

Result<Fd> open_for_reading(std::string_view path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  return open_sys_path(sys, O_RDONLY | O_NOCTTY, 0);
}

Result<std::string> read_whole_file(int fd, std::size_t limit) {
  std::string bytes;
  try {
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
      ssize_t n = ::read(fd, bytes.data() + used, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sys_errors::read(errno));
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      if (used > limit) return fail(Error::FileTooBig);
    }
    bytes.resize(used);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return bytes;
}

Result<Fd> create_file(std::string_view path, mode_t mode, CreateOptions options) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  int flags = (options.read_also ? O_RDWR : O_WRONLY) | O_CREAT;
  if (options.truncate) flags |= O_TRUNC;
  if (options.exclusive) flags |= O_EXCL;
  if (options.no_follow) flags |= O_NOFOLLOW;
  return open_sys_path(sys, flags, mode);
}

Result<> write_all(int fd, std::span<const char> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), std::min(data.size(), kMaxIoChunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_errors::write(errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

} // namespace mendro

namespace mendro {
Result<std::string> read_link(std::string_view path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  char target[kMaxSysPath + 1];
  ssize_t n = ::readlink(sys.c_str(), target, sizeof target);
  if (n < 0) return fail(sys_errors::readlink(errno));
  return std::string(target, static_cast<std::size_t>(n));
}
} // namespace mendro
