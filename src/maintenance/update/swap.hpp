// Replacing the running executable by a verified new one: written beside it in the same directory
// with the same mode, flushed, the previous file kept as "<file>.prev", renamed over it and the
// directory flushed. A kill at any moment leaves the old file or the new one whole at the path.
// Processes that run the old file keep running it (its inode lives on while they hold it).
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/file_beside.hpp"
#include "core/error.hpp"
#include "core/path_status.hpp"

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

// The running executable's file, as it was when this process started: the swap replaces the file
// at the path only while it is still this one.
Result<PathStatus> running_executable();

// Why an update of the executable does not go on.
enum class Held : std::uint8_t {
  Busy,     // another update of a file in the same directory holds the directory's lock
  Replaced, // the file at the path is no longer the running one: another update replaced it
};

// The right to change the executable's file: the directory's lock, held until this is destroyed.
class UpdateLock {
public:
  // Takes the lock of OWN_PATH's directory without waiting, completes a rollback that a kill cut
  // short, and checks that the file at the path is still RUNNING (the same device and inode).
  static Result<std::expected<UpdateLock, Held>> take(const std::string& own_path, const PathStatus& running);
  const std::string& own_path() const { return own_path_; }
  int dir() const { return dir_.get(); }
  std::uint32_t mode() const { return mode_; }

private:
  UpdateLock(std::string own_path, Fd dir, std::uint32_t mode)
      : own_path_(std::move(own_path)), dir_(std::move(dir)), mode_(mode) {}
  std::string own_path_;
  Fd dir_;
  std::uint32_t mode_; // the executable's permission bits
};

// The update of one executable: its lock and the new file being written beside the executable.
class Swap {
public:
  // Sweeps what killed updates left beside the executable and creates the new file.
  static Result<Swap> begin(UpdateLock lock);
  // The new file's descriptor, for the download to write into.
  int fd() const { return file_.fd(); }
  const std::string& new_file_path() const { return file_.path(); }
  // Flushes the new file with the executable's mode, keeps the executable as the previous file and
  // renames the new one over it; then flushes the directory. True when the previous file was kept
  // (false: there is nothing to roll back to).
  Result<bool> commit();

private:
  Swap(UpdateLock lock, FileBeside file) : lock_(std::move(lock)), file_(std::move(file)) {}
  UpdateLock lock_;
  FileBeside file_;
};

// Puts the previous file back at the path and keeps the current one as the previous file.
Result<> roll_back(const UpdateLock& lock);



} // namespace mendro::update
