#include "core/path_status.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/stat_status.hpp"
#include "core/sys_path.hpp"

namespace mendro {

namespace {

FileKind kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return FileKind::Regular;
    case S_IFDIR: return FileKind::Directory;
    case S_IFLNK: return FileKind::Link;
    case S_IFCHR: return FileKind::CharDevice;
    case S_IFBLK: return FileKind::BlockDevice;
    case S_IFIFO: return FileKind::Fifo;
    case S_IFSOCK: return FileKind::Socket;
    default: return FileKind::Other;
  }
}

} // namespace

PathStatus status_of(const struct stat& st) {
  return PathStatus{.kind = kind_of(st.st_mode),
                    .mode = st.st_mode,
                    .size = std::uint64_t(st.st_size),
                    .owner = st.st_uid,
                    .group = st.st_gid,
                    .device = std::uint64_t(st.st_dev),
                    .inode = std::uint64_t(st.st_ino),
                    .modified = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
                    .changed = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
}

Result<PathStatus> path_status(std::string_view path, Links links) {
  auto sys = SysPath::from(path);
  if (!sys) return fail(Error::NameTooLong);
  struct stat st {};
  const int rc = links == Links::Follow ? ::stat(sys->c_str(), &st) : ::lstat(sys->c_str(), &st);
  if (rc != 0) return sys_fail(SysOp::Status, errno);
  return status_of(st);
}

Result<> can_create_in(std::string_view dir) {
  auto sys = SysPath::from(dir);
  if (!sys) return fail(Error::NameTooLong);
  if (::access(sys->c_str(), W_OK | X_OK) != 0) return sys_fail(SysOp::Status, errno);
  return {};
}

Result<> can_run(std::string_view path) {
  auto sys = SysPath::from(path);
  if (!sys) return fail(Error::NameTooLong);
  if (::access(sys->c_str(), X_OK) != 0) return sys_fail(SysOp::Status, errno);
  return {};
}

Result<std::string> resolved_path(std::string_view path) {
  auto sys = SysPath::from(path);
  if (!sys) return fail(Error::NameTooLong);
  char resolved[PATH_MAX];
  if (::realpath(sys->c_str(), resolved) == nullptr) return sys_fail(SysOp::Status, errno);
  return std::string(resolved);
}

} // namespace mendro
