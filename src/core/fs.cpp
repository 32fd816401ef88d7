#include "core/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/sys_errors.hpp"
#include "core/try.hpp"

namespace mendro {

Result<SysPath> SysPath::from(std::string_view path) {
  if (path.size() > kMaxSysPath) return fail(Error::NameTooLong);
  return SysPath(path);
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
    if (names_variable(text, name)) return text.substr(name.size() + 1);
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
  // openat rather than open: the same system call under every C library (musl's open adds an
  // fcntl for O_CLOEXEC that the kernels it supports do not need).
  int fd = retry_interrupted([&] { return ::openat(AT_FDCWD, path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return fail(sys_error_name(SysOp::Open, errno));
  return Fd(fd);
}

Result<Fd> open_for_reading(std::string_view path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  return open_sys_path(sys, O_RDONLY | O_NOCTTY, 0);
}

Result<std::string> read_whole_file(int fd, std::size_t limit) {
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
    if (n < 0) return fail(sys_error_name(SysOp::Read, errno));
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (used > limit) return fail(Error::FileTooBig);
  }
  bytes.resize(used);
  return bytes;
}

Result<std::string_view> read_small_file(int fd, std::span<char> buffer, std::size_t limit, std::string& spill) {
  ssize_t n = retry_interrupted([&] { return ::read(fd, buffer.data(), buffer.size()); });
  if (n < 0) return fail(sys_error_name(SysOp::Read, errno));
  const auto got = static_cast<std::size_t>(n);
  if (got > limit) return fail(Error::FileTooBig);
  if (got < buffer.size()) return std::string_view(buffer.data(), got);
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(sys_error_name(SysOp::Read, errno));
  spill = MENDRO_TRY(read_whole_file(fd, limit));
  return std::string_view(spill);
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
    ssize_t n = retry_interrupted([&] { return ::write(fd, data.data(), std::min(data.size(), kMaxIoChunk)); });
    if (n < 0) return fail(sys_error_name(SysOp::Write, errno));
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
  if (n < 0) return fail(sys_error_name(SysOp::Readlink, errno));
  return std::string(target, static_cast<std::size_t>(n));
}
} // namespace mendro

namespace mendro {

Result<const dirent64*> DirListing::next() {
  for (;;) {
    if (pos_ >= len_) {
      ssize_t n = retry_interrupted(
          [&] { return ::getdents64(dir_.get(), reinterpret_cast<dirent64*>(buffer_.data()), buffer_.size()); });
      if (n < 0) return fail(sys_error_name(SysOp::Listing, errno));
      if (n == 0) return nullptr;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + pos_);
    pos_ += entry->d_reclen;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return entry;
  }
}

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
} // namespace

void append_hex(std::string& out, std::uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xf]);
}

void append_hex(std::string& out, std::span<const unsigned char> bytes) {
  for (unsigned char byte : bytes) append_hex(out, byte, 2);
}

std::uint64_t unguessable_number() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) == sizeof random) return random;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (std::uint64_t(now.tv_sec) << 32) ^ std::uint64_t(now.tv_nsec) ^ (std::uint64_t(::getpid()) << 20) ^
         (reinterpret_cast<std::uintptr_t>(&now) >> 4);
}

Result<FileBeside> FileBeside::create(std::string_view prefix, int digits, mode_t mode) {
  // A clash with an existing name is all but impossible; a few fresh names settle it.
  constexpr int kAttempts = 8;
  for (int attempt = 0;; ++attempt) {
    std::string path(prefix);
    append_hex(path, unguessable_number() ^ (std::uint64_t(attempt) << 56), digits);
    auto sys = MENDRO_TRY(SysPath::from(path));
    auto file = open_sys_path(sys, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (file) return FileBeside(std::move(*file), std::move(path));
    if (file.error() != Error::PathAlreadyExists || attempt + 1 == kAttempts) return fail(file.error());
  }
}

FileBeside::FileBeside(FileBeside&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})), renamed_(other.renamed_) {}

// Unlinked while still open, so that a writer holding a lock on it never loses it to a stale scan.
FileBeside::~FileBeside() {
  if (renamed_ || path_.empty()) return;
  if (auto sys = SysPath::from(path_)) (void)::unlink(sys->c_str());
}

Result<> FileBeside::rename_onto(const SysPath& target) {
  auto sys = MENDRO_TRY(SysPath::from(path_));
  if (::rename(sys.c_str(), target.c_str()) != 0) return fail(sys_error_name(SysOp::Rename, errno));
  renamed_ = true;
  return {};
}

} // namespace mendro
