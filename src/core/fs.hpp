// Paths, the environment and file access: the ways of touching the system that the parts of the
// launcher share (opening, reading and writing whole files, listing directories, replacing a file
// by renaming one written beside it, retrying interrupted calls), with their error tables.
#pragma once
#include <dirent.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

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

// A path, NUL-terminated, that the system accepts by its length. Sized to the path rather than
// to the longest one: a page of stack per path touched is a page fault per run.
class SysPath {
public:
  static Result<SysPath> from(std::string_view path);
  const char* c_str() const { return path_.c_str(); }

private:
  explicit SysPath(std::string_view path) : path_(path) {}
  std::string path_;
};

// Joins pieces with exactly one "/" between neighbours; empty pieces are skipped.
std::string join_path(std::initializer_list<std::string_view> pieces);

// Whether ENTRY, "NAME=value", is the variable NAME.
inline bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
}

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

// Repeats a system call that a signal interrupted; the one place that does. CALL returns -1 and
// sets errno on failure, as system calls do.
template <typename Call>
auto retry_interrupted(Call&& call) {
  for (;;) {
    auto rc = call();
    if (rc != -1 || errno != EINTR) return rc;
  }
}

// Opens a path close-on-exec, repeating an interrupted call; errors by the open table.
Result<Fd> open_sys_path(const SysPath& path, int flags, mode_t mode = 0);
Result<Fd> open_for_reading(std::string_view path);
Result<std::string> read_whole_file(int fd, std::size_t limit);
// The same for a file that is nearly always shorter than BUFFER: one read into it (a read that
// returns less than asked has reached the end of a regular file), no status call. A file that
// fills BUFFER is read again from its start into SPILL. The bytes are BUFFER's or SPILL's.
Result<std::string_view> read_small_file(int fd, std::span<char> buffer, std::size_t limit, std::string& spill);
Result<Fd> create_file(std::string_view path, mode_t mode, CreateOptions options);
Result<> write_all(int fd, std::span<const char> data);
inline Result<> write_all(int fd, std::string_view data) { return write_all(fd, std::span(data.data(), data.size())); }
inline Result<> write_all(int fd, const std::string& data) { return write_all(fd, std::string_view(data)); }

// The target of a symbolic link, cut at 4096 bytes.
Result<std::string> read_link(std::string_view path);

// The entries of an open directory other than "." and "..", read in batches into the caller's
// buffer, which must be aligned for dirent64. Errors by the listing table.
class DirListing {
public:
  explicit DirListing(std::span<char> buffer, Fd dir = Fd()) : buffer_(buffer), dir_(std::move(dir)) {}
  void reset(Fd dir = Fd()) {
    dir_ = std::move(dir);
    pos_ = len_ = 0;
  }
  int fd() const { return dir_.get(); }
  // The next entry, or nullptr at the end.
  Result<const dirent64*> next();

private:
  std::span<char> buffer_;
  Fd dir_;
  std::size_t pos_ = 0, len_ = 0;
};

// Appends the low 4 * DIGITS bits of VALUE as DIGITS lower-case hexadecimal digits.
void append_hex(std::string& out, std::uint64_t value, int digits);
// Appends BYTES as lower-case hexadecimal digits, two a byte.
void append_hex(std::string& out, std::span<const unsigned char> bytes);

// A number nobody can guess: from the kernel's random source, or, when that cannot answer at
// once, from the clock, the process and the stack.
std::uint64_t unguessable_number();

// A file created exclusively beside its target under a name nobody can guess, filled by the caller
// and then renamed onto the target, so that the target is only ever complete. Removed unless renamed.
class FileBeside {
public:
  // PREFIX followed by DIGITS random hexadecimal digits (at most 16), created with MODE (reduced by
  // the umask), close-on-exec, never through a link. A clash with an existing name is settled by a
  // few fresh names.
  static Result<FileBeside> create(std::string_view prefix, int digits, mode_t mode);
  FileBeside(FileBeside&& other) noexcept;
  FileBeside& operator=(FileBeside&&) = delete;
  ~FileBeside();
  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }
  // Closes the descriptor; the file stays until it is renamed or this is destroyed.
  void close() { file_.reset(); }
  // Renames the file onto TARGET; on failure the file is removed.
  Result<> rename_onto(const SysPath& target);

private:
  FileBeside(Fd file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  Fd file_;
  std::string path_;
  bool renamed_ = false;
};

} // namespace mendro
