// Paths, the environment and file access: the few ways every part of the launcher touches the system.
#pragma once
#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace mendro {

// Longest path handed to the system, not counting its terminating NUL.
inline constexpr std::size_t kMaxSysPath = 4095;
// Largest single read or write request.
inline constexpr std::size_t kMaxIoChunk = 2147479552;

// A path copied into a NUL-terminated buffer for one system call.
class SysPath {
public:
  static Result<SysPath> from(std::string_view path);
  const char* c_str() const { return buffer_; }

private:
  SysPath() = default;
  char buffer_[kMaxSysPath + 1];
};

// Joins pieces with exactly one "/" between neighbours; empty pieces are skipped.
std::string join_path(std::initializer_list<std::string_view> pieces);

// The environment block the process received; never changed.
struct Environment {
  char* const* entries = nullptr;
  std::optional<std::string_view> lookup(std::string_view name) const;
};
inline std::optional<std::string_view> lookup_env(const Environment& env, std::string_view name) {
  return env.lookup(name);
}

// An owned descriptor; closing ignores errors.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

private:
  int fd_ = -1;
};

struct CreateOptions {
  bool read_also = false;
  bool truncate = false;
  bool exclusive = false;
  bool no_follow = false;
};

// Opens a path close-on-exec, repeating an interrupted call; errors by the open table.
Result<Fd> open_sys_path(const SysPath& path, int flags, mode_t mode = 0);
Result<Fd> open_for_reading(std::string_view path);
Result<std::string> read_whole_file(int fd, std::size_t limit);
Result<Fd> create_file(std::string_view path, mode_t mode, CreateOptions options);
Result<> write_all(int fd, std::span<const char> data);
inline Result<> write_all(int fd, std::string_view data) { return write_all(fd, std::span(data.data(), data.size())); }
inline Result<> write_all(int fd, const std::string& data) { return write_all(fd, std::string_view(data)); }

} // namespace mendro

namespace mendro {
// The target of a symbolic link, cut at 4096 bytes.
Result<std::string> read_link(std::string_view path);
} // namespace mendro
