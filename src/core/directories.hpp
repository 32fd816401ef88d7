// Directories: making them (one, or with their missing ancestors), opening them and removing
// their entries, with the error names of the operations' tables.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/path_status.hpp"
#include "core/error.hpp"
#include "core/sys_path.hpp"

namespace mendro {

// The directory handle that stands for the working directory in the calls below taking DIR_FD (the
// system's AT_FDCWD).
inline constexpr int kWorkingDirectory = -100;

// The working directory's path; nullopt when the system cannot give it.
std::optional<std::string> working_directory();

// Creates the directory with mode 0755, less the umask. Whatever exists there already is accepted:
// a file in the way shows as NotDir at the first file created below it.
Result<> make_directory(const char* path);

// Creates the directory with mode 0700, for its owner alone; whatever exists there already is
// accepted, for the caller to judge.
Result<> make_owner_only_directory(const char* path);

// Creates the directory and its missing ancestors with mode 0755. What exists on the way must be a
// directory (links followed): NotDir otherwise.
Result<> make_parents(std::string_view path);

// Opens the directory for listing.
Result<Fd> open_directory(const SysPath& path);
// Opens the directory NAME below the one open at DIR_FD for listing, never through a link: a link
// or anything else that is not a directory is NotDir.
Result<Fd> open_directory_at(int dir_fd, const char* name);

// Removes NAME below the directory open at DIR_FD: a file or link, or with DIRECTORY an empty
// directory. One that is not there counts as removed.
Result<> unlink_at(int dir_fd, const char* name, bool directory = false);
// Removes the empty directory at PATH; DirNotEmpty when it holds anything.
Result<> remove_empty_directory(std::string_view path);

// Renames FROM to TO, replacing a file or an empty directory there.
Result<> rename_path(std::string_view from, std::string_view to);
// A second name TO for the file FROM (a hard link); errors by the rename table.
Result<> make_hard_link(std::string_view from, std::string_view to);

// Whether NAME below the directory open at DIR_FD is gone (a link there counts as there).
bool gone_at(int dir_fd, const char* name);

// A handle on NAME below the directory open at DIR_FD (AT_FDCWD for a path) that only names it:
// no permission to read it is needed, a link is the link itself, nothing is waited on.
Result<Fd> open_handle_at(int dir_fd, const char* name);
// Creates the directory NAME below the one open at DIR_FD with mode 0755, less the umask; one
// that exists already (of any kind) is accepted.
Result<> make_directory_at(int dir_fd, const char* name);
// The status of NAME below the directory open at DIR_FD; a link itself unless FOLLOW.
Result<PathStatus> status_at(int dir_fd, const char* name, bool follow);
// The target of the symbolic link NAME below the directory open at DIR_FD.
Result<std::string> link_target_at(int dir_fd, const char* name);
// A handle that only names the directory NAME below the one open at DIR_FD, never through a link.
Result<Fd> open_directory_handle_at(int dir_fd, const char* name);

} // namespace mendro
