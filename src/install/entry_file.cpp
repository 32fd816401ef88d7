#include "install/entry_file.hpp"

#include <cstring>
#include <string>

#include "core/directories.hpp"
#include "core/fs.hpp"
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
// removed first, and a link in its place is replaced, never written through.
Result<Fd> create_entry_file(EntryPath& path, std::uint32_t mode) {
  bool parents_made = false, replaced = false;
  for (;;) {
    auto created = create_new_file(path.bytes, mode);
    if (created) return std::move(*created);
    const Error& error = created.error();
    if (error == Error::FileNotFound && !parents_made) {
      MENDRO_TRYV(make_entry_parents(path));
      parents_made = true;
      continue;
    }
    if (error == Error::PathAlreadyExists && !replaced) {
      MENDRO_TRYV(remove_file(path.bytes));
      replaced = true;
      continue;
    }
    return fail(error);
  }
}

} // namespace

Result<Fd> create_entry(std::string_view install_path, std::string_view entry_name, std::uint32_t mode) {
  EntryPath path;
  MENDRO_TRYV(entry_path(install_path, entry_name, path));
  return create_entry_file(path, mode);
}

Result<> write_entry(std::string_view install_path, const ArchiveEntry& entry) {
  auto file = MENDRO_TRY(create_entry(install_path, entry.path, static_cast<std::uint32_t>(entry.mode & 07777)));
  if (!entry.data.empty()) MENDRO_TRYV(write_all(file.get(), entry.data));
  return {};
}

} // namespace mendro
