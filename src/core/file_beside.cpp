#include "core/file_beside.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/dir_listing.hpp"
#include "core/directories.hpp"
#include "core/file_lock.hpp"
#include "core/fs.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/error.hpp"
#include "core/try.hpp"

namespace mendro {

namespace {

// renameat2's flag for a rename that never replaces what is at the target (RENAME_NOREPLACE).
constexpr unsigned kRenameNoReplace = 1;

// Whether NAME is NAME_PREFIX followed by exactly DIGITS hexadecimal digits.
bool follows_rule(std::string_view name, std::string_view name_prefix, int digits) {
  return name.size() == name_prefix.size() + static_cast<std::size_t>(digits) && name.starts_with(name_prefix) &&
         name.find_first_not_of(kHexDigits, name_prefix.size()) == std::string_view::npos;
}

// A leftover of this user that no writer holds: its lock, held while it is removed, is had at
// once on the file the name still stands for. Empty otherwise.
Fd lock_own_leftover(int dir_fd, const char* name, std::uint32_t euid) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Fd();
  if (!S_ISREG(st.st_mode) || st.st_uid != euid) return Fd();
  Fd candidate(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!candidate) return Fd();
  struct stat held;
  if (!lock_now(candidate.get(), LockKind::Exclusive) || ::fstat(candidate.get(), &held) != 0) return Fd();
  if (held.st_ino != st.st_ino || held.st_dev != st.st_dev) return Fd();
  return candidate;
}

} // namespace

Result<FileBeside> FileBeside::create(TempNames names, std::uint32_t mode) {
  // A clash with an existing name is all but impossible; a few fresh names settle it.
  constexpr int kAttempts = 8;
  for (int attempt = 0;; ++attempt) {
    std::string path(names.prefix);
    append_hex(path, unguessable_number() ^ (std::uint64_t(attempt) << 56), names.digits);
    auto sys = MENDRO_TRY(SysPath::from(path));
    auto file = create_new_file(sys.c_str(), mode);
    if (file) return FileBeside(std::move(*file), std::move(path));
    if (file.error().code != EEXIST || attempt + 1 == kAttempts) return std::unexpected(file.error());
  }
}

void FileBeside::sweep(TempNames names, Leftovers which, std::uint32_t euid) {
  const std::string_view prefix = names.prefix;
  // The directory is the prefix up to its last "/", which it keeps.
  const auto slash = prefix.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "." : prefix.substr(0, slash + 1);
  const std::string_view name_prefix = prefix.substr(slash + 1);
  auto dir_sys = SysPath::from(dir);
  if (!dir_sys) return;
  auto opened = open_directory(*dir_sys);
  if (!opened) return;
  alignas(kListingAlignment) char batch[4096];
  DirListing listing(batch, std::move(*opened));
  for (auto entry = listing.next(); entry && *entry; entry = listing.next()) {
    const char* name = (*entry)->name;
    if (!follows_rule(name, name_prefix, names.digits)) continue;
    Fd held;
    if (which == Leftovers::OwnUnlocked && !(held = lock_own_leftover(listing.fd(), name, euid))) continue;
    (void)unlink_at(listing.fd(), name);
  }
}

FileBeside::FileBeside(FileBeside&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})), renamed_(other.renamed_) {}

// Unlinked while still open, so that a writer holding a lock on it never loses it to a stale scan.
FileBeside::~FileBeside() {
  if (renamed_ || path_.empty()) return;
  (void)remove_file(path_);
}

namespace {

// Whether the open file still has a name: a sweep of another launcher may remove a file made the
// moment before, while it is not yet locked.
bool still_linked(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

// A fresh file under the rule, locked while it still has its name, so that no sweep removes it
// from now on; a file swept between its creation and its lock is passed over for another.
Result<FileBeside> create_locked(TempNames names, std::uint32_t mode) {
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    auto file = MENDRO_TRY(FileBeside::create(names, mode));
    if ((lock_now(file.fd(), LockKind::Exclusive) && still_linked(file.fd())) || attempt == kAttempts) return file;
  }
}

Result<FileBeside> write_beside(TempNames names, std::string_view data, const Replacement& how) {
  FileBeside::sweep(names, how.leftovers, how.euid);
  auto file = MENDRO_TRY(how.locked ? create_locked(names, how.mode) : FileBeside::create(names, how.mode));
  if (how.exact_mode) MENDRO_TRYV(change_mode(file.fd(), *how.exact_mode));
  MENDRO_TRYV(write_all(file.fd(), data));
  if (how.sync) MENDRO_TRYV(sync_data(file.fd()));
  if (!how.locked) file.close();
  return file;
}

} // namespace

Result<> replace_beside(const SysPath& target, TempNames names, std::string_view data, const Replacement& how) {
  auto file = MENDRO_TRY(write_beside(names, data, how));
  return file.rename_onto(target);
}

Result<> place_beside(const SysPath& target, TempNames names, std::string_view data, const Replacement& how) {
  auto file = MENDRO_TRY(write_beside(names, data, how));
  return file.rename_onto_nothing(target);
}

Result<> FileBeside::rename_onto(const SysPath& target) {
  auto sys = MENDRO_TRY(SysPath::from(path_));
  if (::rename(sys.c_str(), target.c_str()) != 0) return sys_fail(SysOp::Rename, errno);
  renamed_ = true;
  return {};
}

Result<> FileBeside::rename_onto_nothing(const SysPath& target) {
  auto sys = MENDRO_TRY(SysPath::from(path_));
  // Called by number: the C libraries name it in different versions, or not at all.
  long renamed = ::syscall(SYS_renameat2, AT_FDCWD, sys.c_str(), AT_FDCWD, target.c_str(), kRenameNoReplace);
  if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without it: a second link that the system refuses where a name exists, then
    // the temporary name goes.
    if (::link(sys.c_str(), target.c_str()) != 0) return sys_fail(SysOp::Rename, errno);
    (void)::unlink(sys.c_str());
    renamed = 0;
  }
  if (renamed != 0) return sys_fail(SysOp::Rename, errno);
  renamed_ = true;
  return {};
}

} // namespace mendro
