#include "core/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <cstring>

#include "core/dir_listing.hpp"
#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/open_path.hpp"
#include "core/try.hpp"

namespace mendro {

namespace {

// Directories held open for listing at once; deeper subtrees are removed with two. Both walks are
// needed: the levels keep a common tree's removal linear in its size, and a tree deeper than the
// descriptors a process may hold still goes, at a cost that grows with the square of its depth.
constexpr std::size_t kMaxOpenDirs = 16;

bool missing(const Error& error) { return error.code == ENOENT; }
// A link (or anything else that is not a directory) where a directory was expected.
bool not_a_directory(const Error& error) { return error == Error::NotDir; }
bool is_a_directory(const Error& error) { return error.code == EISDIR; }
// A directory that entries reached while it was emptied.
bool refilled(const Error& error) { return error.code == ENOTEMPTY || error.code == EEXIST; }

// One open directory with a listing buffer of its own.
struct Level {
  alignas(kListingAlignment) char buffer[1024];
  DirListing listing{buffer};
  const char* name = nullptr; // the directory's name in its parent
  char own_name[NAME_MAX + 1];

  void enter(const char* entry_name, Fd dir) {
    std::size_t n = std::min(std::strlen(entry_name), std::size_t(NAME_MAX));
    std::memcpy(own_name, entry_name, n);
    own_name[n] = '\0';
    name = own_name;
    listing.reset(std::move(dir));
  }
};

// NAME below PARENT opened for listing as the directory it should be; empty when it is gone or was
// not a directory after all, which is then removed.
Result<Fd> open_or_remove(int parent, const char* name) {
  auto opened = open_directory_at(parent, name);
  if (opened) return opened;
  if (missing(opened.error())) return Fd();
  if (!not_a_directory(opened.error())) return opened;
  MENDRO_TRYV(unlink_at(parent, name));
  return Fd();
}

// What a listed entry turned out to be: removed already (a file, a link, gone meanwhile), or a
// directory, opened for listing.
Result<Fd> remove_or_open(int parent, const DirEntry& entry) {
  if (!listed_as_directory(entry)) {
    auto removed = unlink_at(parent, entry.name);
    if (removed) return Fd();
    if (!is_a_directory(removed.error())) return std::unexpected(removed.error());
  }
  return open_or_remove(parent, entry.name);
}

// Removes the directory name in parent with at most two directories open: walks down along the
// first subdirectory at each level, unlinking everything else on the way, removes the first empty
// directory it reaches and starts again from the top, until the top itself is gone.
Result<> remove_deep(int parent, const char* top_name) {
  Level a, b;
  for (;;) {
    auto top = MENDRO_TRY(open_or_remove(parent, top_name));
    if (!top) return {};
    Level* up = nullptr;
    Level* cur = &a;
    cur->listing.reset(std::move(top));
    cur->name = top_name;
    for (;;) {
      bool descended = false;
      while (auto entry = MENDRO_TRY(cur->listing.next())) {
        auto sub = MENDRO_TRY(remove_or_open(cur->listing.fd(), *entry));
        if (!sub) continue;
        // One level down: the directory above cur is no longer needed.
        Level* next = cur == &a ? &b : &a;
        next->enter(entry->name, std::move(sub));
        up = cur;
        cur = next;
        descended = true;
        break;
      }
      if (descended) continue;
      // cur is empty: remove it and start again from the top.
      cur->listing.reset();
      const int holder = up ? up->listing.fd() : parent;
      auto removed = unlink_at(holder, cur->name, /*directory=*/true);
      if (!removed && !refilled(removed.error())) return removed;
      const bool top_gone = !up && removed;
      if (up) up->listing.reset();
      if (top_gone) return {};
      break;
    }
  }
}

// Empties and removes the open directory top (named top_name in parent), depth first.
Result<> remove_dir(int parent, const char* top_name, Fd top_fd) {
  Level levels[kMaxOpenDirs];
  std::size_t depth = 1;
  levels[0].listing.reset(std::move(top_fd));
  levels[0].name = top_name;
  auto parent_of = [&](std::size_t level) { return level == 0 ? parent : levels[level - 1].listing.fd(); };

  while (depth > 0) {
    Level& top = levels[depth - 1];
    auto entry = MENDRO_TRY(top.listing.next());
    if (!entry) {
      top.listing.reset();
      const int holder = parent_of(depth - 1);
      auto removed = unlink_at(holder, top.name, /*directory=*/true);
      if (removed) {
        --depth;
        continue;
      }
      if (!refilled(removed.error())) return removed;
      // Entries appeared meanwhile: list it again.
      auto again = open_directory_at(holder, top.name);
      if (!again && missing(again.error())) {
        --depth;
        continue;
      }
      if (!again) return std::unexpected(again.error());
      top.listing.reset(std::move(*again));
      continue;
    }
    auto sub = MENDRO_TRY(remove_or_open(top.listing.fd(), *entry));
    if (!sub) continue;
    if (depth < kMaxOpenDirs) {
      levels[depth++].enter(entry->name, std::move(sub));
      continue;
    }
    // As deep as the levels go: the subtree goes with two directories open, this one's among them.
    sub.reset();
    MENDRO_TRYV(remove_deep(top.listing.fd(), entry->name));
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
    if (missing(opened.error())) return {}; // nothing there to remove
    return std::unexpected(opened.error());
  }
  Fd parent_dir = std::move(*opened);

  // A file first; a directory when that removal says it is one.
  auto removed = unlink_at(parent_dir.get(), name_sys.c_str());
  if (removed || !is_a_directory(removed.error())) return removed;
  auto top = MENDRO_TRY(open_or_remove(parent_dir.get(), name_sys.c_str()));
  if (!top) return {};
  return remove_dir(parent_dir.get(), name_sys.c_str(), std::move(top));
}

} // namespace mendro
