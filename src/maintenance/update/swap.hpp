// Replacing the running executable by a verified new one: written beside it in the same directory
// with the same mode, flushed, the previous file kept as "<file>.prev", renamed over it and the
// directory flushed. A kill at any moment leaves the old file or the new one whole at the path.
// Processes that run the old file keep running it (its inode lives on while they hold it).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/file_beside.hpp"
#include "core/error.hpp"

namespace mendro::update {

// Why the executable at a path cannot be replaced by its user.
enum class Unreplaceable : std::uint8_t {
  PackageManaged, // it lies in a package manager's tree
  OtherOwner,     // it belongs to another user
  NotWritable,    // its directory is not writable by this user
};

struct Replaceability {
  std::optional<Unreplaceable> refusal;
  std::string where; // the tree or directory the refusal names
  std::uint32_t owner = 0;
};

// Whether the user may replace the executable at OWN_PATH (a resolved path) in place. HOME names
// the user's home directory, for a Homebrew prefix in it.
Replaceability replaceability(const std::string& own_path, std::optional<std::string_view> home);

// The path of the previous file, kept for a rollback.
std::string previous_path(std::string_view own_path);

// The update of one executable: the directory's lock (held until this is destroyed) and the new
// file being written beside the executable.
class Swap {
public:
  // Nullopt when another update of a file in the same directory holds the lock.
  static Result<std::optional<Swap>> begin(const std::string& own_path);
  // The new file's descriptor, for the download to write into.
  int fd() const { return file_.fd(); }
  const std::string& new_file_path() const { return file_.path(); }
  // Flushes the new file with the executable's mode, keeps the executable as the previous file and
  // renames the new one over it; then flushes the directory.
  Result<> commit();
  // Puts the previous file back at the path and keeps the current one as the previous file.
  static Result<> roll_back(const std::string& own_path);

private:
  Swap(std::string own_path, Fd dir, FileBeside file, std::uint32_t mode)
      : own_path_(std::move(own_path)), dir_(std::move(dir)), file_(std::move(file)), mode_(mode) {}
  std::string own_path_;
  Fd dir_; // the directory, its lock held
  FileBeside file_;
  std::uint32_t mode_;
};

// The lock of the directory DIR_PATH's updates, or empty when another process holds it.
Result<Fd> lock_updates(const std::string& dir_path);

} // namespace mendro::update
