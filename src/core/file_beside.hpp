// Replacing a file by one written beside it and renamed onto it, and sweeping away what a killed
// writer left behind. Both follow one rule of temporary names.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/error.hpp"
#include "core/sys_path.hpp"

namespace mendro {

// The rule of temporary names: PREFIX, a path whose last component begins the name, followed by
// DIGITS (at most 16) random lower-case hexadecimal digits.
struct TempNames {
  std::string_view prefix;
  int digits;
};

// A file created exclusively beside its target under a name nobody can guess, filled by the caller
// and then renamed onto the target, so that the target is only ever complete. Removed unless renamed.
class FileBeside {
public:
  // A name of the rule, created with MODE (reduced by the umask), close-on-exec, never through a
  // link. A clash with an existing name is settled by a few fresh names.
  static Result<FileBeside> create(TempNames names, std::uint32_t mode);

  // Which leftovers a sweep removes: every one (in a directory only this user writes), or, where
  // others write too, only regular files of the user EUID whose lock can be had at once (a writer
  // holds a lock on its file until it has renamed it).
  enum class Leftovers { All, OwnUnlocked };
  // Removes the files of the rule that writers left behind in the prefix's directory. What cannot
  // be listed or removed stays.
  static void sweep(TempNames names, Leftovers which, std::uint32_t euid = 0);

  FileBeside(FileBeside&& other) noexcept;
  FileBeside& operator=(FileBeside&&) = delete;
  ~FileBeside();
  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }
  // Closes the descriptor; the file stays until it is renamed or this is destroyed.
  void close() { file_.reset(); }
  // Renames the file onto TARGET; on failure the file is removed.
  Result<> rename_onto(const SysPath& target);
  // The same where nothing is at TARGET: whatever appeared there meanwhile is never replaced, and
  // the rename fails with PathAlreadyExists.
  Result<> rename_onto_nothing(const SysPath& target);

private:
  FileBeside(Fd file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  Fd file_;
  std::string path_;
  bool renamed_ = false;
};

// How replace_beside writes its file.
struct Replacement {
  std::uint32_t mode = 0644;               // created with it, reduced by the umask
  std::optional<std::uint32_t> exact_mode; // then set on the descriptor, which the umask does not reduce
  FileBeside::Leftovers leftovers = FileBeside::Leftovers::All; // swept first
  std::uint32_t euid = 0;                                               // whose leftovers, for Leftovers::OwnUnlocked
  bool sync = false;   // the data on the disk before the rename makes it visible
  bool locked = false; // held under an exclusive lock until renamed, so that no sweep takes it for a leftover
};

// Replaces TARGET by a file of the rule NAMES holding DATA: sweeps the leftovers, writes the file
// beside the target and renames it onto the target, so that the target is only ever complete. On
// failure the target is as it was and the written file is gone.
Result<> replace_beside(const SysPath& target, TempNames names, std::string_view data, const Replacement& how);
// The same for a TARGET where nothing is: PathAlreadyExists, and nothing changed, when something
// appeared there meanwhile.
Result<> place_beside(const SysPath& target, TempNames names, std::string_view data, const Replacement& how);

} // namespace mendro
