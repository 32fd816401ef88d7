#include "core/directories.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/retry.hpp"
#include "core/stat_status.hpp"
#include "core/try.hpp"

namespace mendro {

static_assert(kWorkingDirectory == AT_FDCWD);

namespace {

// mkdir that accepts an existing directory (symbolic links followed) and nothing else. Every run
// makes its directories, nearly always there already: one stat tells.
Result<> make_one_directory(const char* path) {
  struct stat existing;
  if (::stat(path, &existing) == 0 && S_ISDIR(existing.st_mode)) return {};
  if (::mkdir(path, 0755) == 0) return {};
  const int code = errno;
  if (code != EEXIST) return sys_fail(SysOp::Mkdir, code);
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(Error::NotDir);
}

bool missing_parent(const Result<>& made) { return !made && made.error().code == ENOENT; }

// End of the parent part of path[0, end): trailing slashes skipped, then the last component.
// 0 when there is no parent; 1 for a parent that is the root.
std::size_t parent_end(const char* path, std::size_t end) {
  while (end > 0 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  if (end == 0) return 0;
  std::size_t slash = end - 1;
  while (slash > 0 && path[slash - 1] == '/') --slash;
  return slash == 0 ? 1 : slash;
}

} // namespace

Result<> make_directory(const char* path) {
  if (::mkdir(path, 0755) != 0 && errno != EEXIST) return sys_fail(SysOp::Mkdir, errno);
  return {};
}

Result<> make_owner_only_directory(const char* path) {
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) return sys_fail(SysOp::Mkdir, errno);
  return {};
}

Result<> make_parents(std::string_view path) {
  if (path.size() > kMaxSysPath) return fail(Error::NameTooLong);
  // One buffer; each ancestor is the same bytes cut short by a NUL that is put back afterwards.
  // Sized to the path: a buffer for the longest one would take the run's stack a page deeper.
  std::string copy(path);
  char* buffer = copy.data();
  auto restore = [&](std::size_t at) { buffer[at] = at < path.size() ? path[at] : '\0'; };
  std::size_t end = path.size();
  for (;;) {
    auto made = make_one_directory(buffer);
    if (made) break;
    if (!missing_parent(made)) return made;
    std::size_t parent = parent_end(buffer, end);
    if (parent == 0) return fail(Error::FileNotFound);
    restore(end);
    end = parent;
    buffer[end] = '\0';
  }
  // Forward again, one component at a time, down to the whole path.
  while (end < path.size()) {
    restore(end);
    while (end < path.size() && path[end] == '/') ++end;
    if (end == path.size()) break;
    while (end < path.size() && path[end] != '/') ++end;
    buffer[end] = '\0';
    MENDRO_TRYV(make_one_directory(buffer));
  }
  return {};
}

Result<Fd> open_directory(const SysPath& path) {
  int fd = retry_interrupted([&] { return ::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return sys_fail(SysOp::Open, errno);
  return Fd(fd);
}

Result<Fd> open_directory_at(int dir_fd, const char* name) {
  int fd = retry_interrupted([&] { return ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd >= 0) return Fd(fd);
  if (errno == ELOOP) return fail(Error::NotDir);
  return sys_fail(SysOp::Open, errno);
}

Result<> unlink_at(int dir_fd, const char* name, bool directory) {
  if (::unlinkat(dir_fd, name, directory ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
    return sys_fail(SysOp::Unlink, errno);
  return {};
}

Result<> remove_empty_directory(std::string_view path) {
  auto sys = MENDRO_TRY(SysPath::from(path));
  if (::rmdir(sys.c_str()) != 0) return sys_fail(SysOp::Unlink, errno);
  return {};
}

Result<Fd> open_handle_at(int dir_fd, const char* name) {
  int fd = retry_interrupted([&] { return ::openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return sys_fail(SysOp::Open, errno);
  return Fd(fd);
}

Result<Fd> open_directory_handle_at(int dir_fd, const char* name) {
  int fd = retry_interrupted([&] { return ::openat(dir_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return sys_fail(SysOp::Open, errno);
  return Fd(fd);
}

Result<> make_directory_at(int dir_fd, const char* name) {
  if (::mkdirat(dir_fd, name, 0755) != 0 && errno != EEXIST) return sys_fail(SysOp::Mkdir, errno);
  return {};
}

std::optional<std::string> working_directory() {
  char cwd[kMaxSysPath + 1];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
  return std::string(cwd);
}

Result<PathStatus> status_at(int dir_fd, const char* name, bool follow) {
  struct stat st;
  // An empty name is the handle itself.
  const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::fstatat(dir_fd, name, &st, flags) != 0) return sys_fail(SysOp::Access, errno);
  return status_of(st);
}

Result<std::string> link_target_at(int dir_fd, const char* name) {
  std::string target(kMaxSysPath + 1, '\0');
  const ssize_t n = ::readlinkat(dir_fd, name, target.data(), target.size());
  if (n < 0) return sys_fail(SysOp::Readlink, errno);
  target.resize(static_cast<std::size_t>(n));
  return target;
}

Result<> rename_path(std::string_view from, std::string_view to) {
  auto source = MENDRO_TRY(SysPath::from(from));
  auto target = MENDRO_TRY(SysPath::from(to));
  if (::rename(source.c_str(), target.c_str()) != 0) return sys_fail(SysOp::Rename, errno);
  return {};
}

Result<> make_hard_link(std::string_view from, std::string_view to) {
  auto source = MENDRO_TRY(SysPath::from(from));
  auto target = MENDRO_TRY(SysPath::from(to));
  if (::link(source.c_str(), target.c_str()) != 0) return sys_fail(SysOp::Rename, errno);
  return {};
}

bool gone_at(int dir_fd, const char* name) {
  struct stat st;
  return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

} // namespace mendro
