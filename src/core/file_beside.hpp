// Replacing a file by one written beside it and renamed onto it, and sweeping away what a killed
// writer left behind. Both follow one name rule: a prefix (a path whose last component begins the
// name) followed by a fixed number of random lower-case hexadecimal digits.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/sys_errors.hpp"
#include "core/sys_path.hpp"

namespace mendro {

// A file created exclusively beside its target under a name nobody can guess, filled by the caller
// and then renamed onto the target, so that the target is only ever complete. Removed unless renamed.
class FileBeside {
public:
  // PREFIX followed by DIGITS random hexadecimal digits (at most 16), created with MODE (reduced by
  // the umask), close-on-exec, never through a link. A clash with an existing name is settled by a
  // few fresh names.
  static SysResult<FileBeside> create(std::string_view prefix, int digits, mode_t mode);

  // Which leftovers a sweep removes: every one (in a directory only this user writes), or, where
  // others write too, only regular files of the user EUID whose lock can be had at once (a writer
  // holds a lock on its file until it has renamed it).
  enum class Leftovers { All, OwnUnlocked };
  // Removes from DIR, the directory of the prefixes that create was given, the files named
  // NAME_PREFIX followed by DIGITS hexadecimal digits. What cannot be listed or removed stays.
  static void sweep(std::string_view dir, std::string_view name_prefix, int digits, Leftovers which, uid_t euid = 0);

  FileBeside(FileBeside&& other) noexcept;
  FileBeside& operator=(FileBeside&&) = delete;
  ~FileBeside();
  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }
  // Closes the descriptor; the file stays until it is renamed or this is destroyed.
  void close() { file_.reset(); }
  // Renames the file onto TARGET; on failure the file is removed.
  SysResult<> rename_onto(const SysPath& target);

private:
  FileBeside(Fd file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  Fd file_;
  std::string path_;
  bool renamed_ = false;
};

} // namespace mendro
