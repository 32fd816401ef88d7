#include "install/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/dir_listing.hpp"
#include "core/fs.hpp"
#include "core/sys_errors.hpp"
#include "core/try.hpp"

namespace mendro {

namespace {

// Directories held open for listing at once; deeper subtrees are removed with two. Both walks are
// needed: the levels keep a common tree's removal linear in its size, and a tree deeper than the
// descriptors a process may hold still goes, at a cost that grows with the square of its depth.
constexpr std::size_t kMaxOpenDirs = 16;

// Opens a directory entry for listing without following a link; the descriptor or -errno.
int open_dir_at(int parent, const char* name) {
  int fd = retry_interrupted([&] { return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  return fd >= 0 ? fd : -errno;
}

// 0 or errno.
int unlink_at(int parent, const char* name, int flags) { return ::unlinkat(parent, name, flags) == 0 ? 0 : errno; }

// A link (or anything else that is not a directory) where a directory was expected.
bool not_a_dir(int open_result) { return open_result == -ENOTDIR || open_result == -ELOOP; }

// Removes a name that turned out not to be a directory after all.
Result<> unlink_file(int parent, const char* name) {
  int code = unlink_at(parent, name, 0);
  if (code == 0 || code == ENOENT) return {};
  return fail(sys_error_name(SysOp::Unlink, code));
}

// One open directory with a listing buffer of its own.
struct Level {
  alignas(dirent64) char buffer[1024];
  DirListing listing{buffer};
  const char* name = nullptr; // the directory's name in its parent
  char own_name[NAME_MAX + 1];
};

void copy_name(char (&to)[NAME_MAX + 1], const char* from) {
  std::size_t n = std::min(std::strlen(from), std::size_t(NAME_MAX));
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// Removes the directory name in parent with at most two directories open: walks down along the
// first subdirectory at each level, unlinking everything else on the way, removes the first empty
// directory it reaches and starts again from the top, until the top itself is gone.
Result<> remove_deep(int parent, const char* top_name) {
  Level a, b;
  for (;;) {
    int fd = open_dir_at(parent, top_name);
    if (fd == -ENOENT) return {};
    if (not_a_dir(fd)) return unlink_file(parent, top_name);
    if (fd < 0) return fail(sys_error_name(SysOp::Open, -fd));
    Level* up = nullptr;
    Level* cur = &a;
    cur->listing.reset(Fd(fd));
    cur->name = top_name;
    for (;;) {
      int sub = -1;
      while (auto entry = MENDRO_TRY(cur->listing.next())) {
        if (entry->d_type != DT_DIR) {
          int code = unlink_at(cur->listing.fd(), entry->d_name, 0);
          if (code == 0 || code == ENOENT) continue;
          if (code != EISDIR) return fail(sys_error_name(SysOp::Unlink, code));
        }
        sub = open_dir_at(cur->listing.fd(), entry->d_name);
        if (sub == -ENOENT) continue;
        if (not_a_dir(sub)) {
          MENDRO_TRYV(unlink_file(cur->listing.fd(), entry->d_name));
          continue;
        }
        if (sub < 0) return fail(sys_error_name(SysOp::Open, -sub));
        // One level down: the directory above cur is no longer needed.
        Level* next = cur == &a ? &b : &a;
        copy_name(next->own_name, entry->d_name);
        next->name = next->own_name;
        next->listing.reset(Fd(sub));
        up = cur;
        cur = next;
        break;
      }
      if (sub >= 0) {
        // the old "up" was the buffer now reused for cur; nothing else to close
        continue;
      }
      // cur is empty: remove it and start again from the top.
      cur->listing.reset();
      int holder = up ? up->listing.fd() : parent;
      int code = unlink_at(holder, cur->name, AT_REMOVEDIR);
      if (code != 0 && code != ENOENT && code != ENOTEMPTY && code != EEXIST)
        return fail(sys_error_name(SysOp::Unlink, code));
      bool top_gone = !up && (code == 0 || code == ENOENT);
      if (up) up->listing.reset();
      if (top_gone) return {};
      break;
    }
  }
}

// Empties and removes the open directory top (named top_name in parent), depth first.
Result<> remove_dir(int parent, const char* top_name, int top_fd) {
  Level levels[kMaxOpenDirs];
  std::size_t depth = 1;
  levels[0].listing.reset(Fd(top_fd));
  levels[0].name = top_name;
  auto parent_of = [&](std::size_t level) { return level == 0 ? parent : levels[level - 1].listing.fd(); };

  while (depth > 0) {
    Level& top = levels[depth - 1];
    auto entry = MENDRO_TRY(top.listing.next());
    if (!entry) {
      top.listing.reset();
      int holder = parent_of(depth - 1);
      int code = unlink_at(holder, top.name, AT_REMOVEDIR);
      if (code == 0 || code == ENOENT) {
        --depth;
        continue;
      }
      if (code != ENOTEMPTY && code != EEXIST) return fail(sys_error_name(SysOp::Unlink, code));
      // Entries appeared meanwhile: list it again.
      int fd = open_dir_at(holder, top.name);
      if (fd == -ENOENT) {
        --depth;
        continue;
      }
      if (fd < 0) return fail(sys_error_name(SysOp::Open, -fd));
      top.listing.reset(Fd(fd));
      continue;
    }

    const char* name = entry->d_name;
    if (entry->d_type != DT_DIR) {
      int code = unlink_at(top.listing.fd(), name, 0);
      if (code == 0 || code == ENOENT) continue;
      if (code != EISDIR) return fail(sys_error_name(SysOp::Unlink, code));
    }
    if (depth == kMaxOpenDirs) {
      MENDRO_TRYV(remove_deep(top.listing.fd(), name));
      continue;
    }
    int fd = open_dir_at(top.listing.fd(), name);
    if (fd == -ENOENT) continue;
    if (not_a_dir(fd)) {
      MENDRO_TRYV(unlink_file(top.listing.fd(), name));
      continue;
    }
    if (fd < 0) return fail(sys_error_name(SysOp::Open, -fd));
    Level& child = levels[depth++];
    copy_name(child.own_name, name);
    child.name = child.own_name;
    child.listing.reset(Fd(fd));
  }
  return {};
}

} // namespace

Result<> remove_tree(std::string_view path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::size_t slash = end == 0 ? std::string_view::npos : path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return fail(Error::CannotDeleteRootDirectory);
  std::string_view name = path.substr(slash + 1, end - slash - 1);
  // "." or ".." would name a directory above the one meant.
  if (name == "." || name == "..") return fail(Error::BadPathName);
  std::size_t parent_end = slash;
  while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
  std::string_view parent = parent_end == 0 ? std::string_view("/") : path.substr(0, parent_end);

  auto parent_sys = MENDRO_TRY(SysPath::from(parent));
  auto name_sys = MENDRO_TRY(SysPath::from(name));
  auto opened = open_sys_path(parent_sys, O_PATH | O_DIRECTORY);
  if (!opened) {
    if (opened.error() == Error::FileNotFound) return {}; // nothing there to remove
    return fail(opened.error());
  }
  Fd parent_dir = std::move(*opened);

  // A file first; a directory when the unlink says so.
  int code = unlink_at(parent_dir.get(), name_sys.c_str(), 0);
  if (code == 0 || code == ENOENT) return {};
  if (code != EISDIR) return fail(sys_error_name(SysOp::Unlink, code));
  int fd = open_dir_at(parent_dir.get(), name_sys.c_str());
  if (fd == -ENOENT) return {};
  if (not_a_dir(fd)) return unlink_file(parent_dir.get(), name_sys.c_str());
  if (fd < 0) return fail(sys_error_name(SysOp::Open, -fd));
  return remove_dir(parent_dir.get(), name_sys.c_str(), fd);
}

} // namespace mendro
