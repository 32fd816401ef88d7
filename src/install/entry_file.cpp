#include "install/entry_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/fs.hpp"
#include "core/sys_errors.hpp"
#include "core/try.hpp"

namespace mendro {

namespace {

// The file's path (a copy of install_path and the entry's path joined) in a buffer whose parent
// prefixes can be cut off with a NUL in place.
struct EntryPath {
  char bytes[kMaxSysPath + 1];
  std::size_t size = 0;
  std::size_t entry_start = 0; // where the entry's own path begins
};

Result<> entry_path(std::string_view install_path, std::string_view path, EntryPath& out) {
  std::string joined = join_path({install_path, path});
  if (joined.size() > kMaxSysPath) return fail(Error::NameTooLong);
  std::memcpy(out.bytes, joined.data(), joined.size());
  out.bytes[joined.size()] = '\0';
  out.size = joined.size();
  out.entry_start = joined.size() - path.size();
  return {};
}

Result<> make_directory(const char* path) {
  // Whatever already exists is accepted here; a file in the way makes the create fail with NotDir.
  if (::mkdir(path, 0755) != 0 && errno != EEXIST) return fail(sys_error_name(SysOp::Mkdir, errno));
  return {};
}

Result<> make_entry_parents(EntryPath& path) {
  for (std::size_t i = path.entry_start; i < path.size; ++i) {
    if (path.bytes[i] != '/') continue;
    path.bytes[i] = '\0';
    auto made = make_directory(path.bytes);
    path.bytes[i] = '/';
    MENDRO_TRYV(made);
  }
  return {};
}

// The file is always created anew: a leftover of an interrupted run (possibly read-only) is
// unlinked first, and a link in its place is replaced, never written through.
Result<Fd> create_entry_file(EntryPath& path, mode_t mode) {
  bool parents_made = false, replaced = false;
  for (;;) {
    int fd = retry_interrupted(
        [&] { return ::openat(AT_FDCWD, path.bytes, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); });
    if (fd >= 0) return Fd(fd);
    int code = errno;
    if (code == ENOENT && !parents_made) {
      MENDRO_TRYV(make_entry_parents(path));
      parents_made = true;
      continue;
    }
    if (code == EEXIST && !replaced) {
      if (::unlink(path.bytes) != 0 && errno != ENOENT) return fail(sys_error_name(SysOp::Unlink, errno));
      replaced = true;
      continue;
    }
    return fail(sys_error_name(SysOp::Open, code));
  }
}

} // namespace

Result<> make_entry_directory(std::string_view install_path, std::string_view path) {
  EntryPath joined;
  MENDRO_TRYV(entry_path(install_path, path, joined));
  return make_directory(joined.bytes);
}

Result<> write_entry(std::string_view install_path, const ArchiveEntry& entry) {
  EntryPath path;
  MENDRO_TRYV(entry_path(install_path, entry.path, path));
  auto file = MENDRO_TRY(create_entry_file(path, static_cast<mode_t>(entry.mode & 07777)));
  if (!entry.data.empty()) MENDRO_TRYV(write_all(file.get(), entry.data));
  return {};
}

} // namespace mendro
