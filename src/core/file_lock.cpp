/*
 * Takes flock locks and checks that one won by path is on the file the path still names. The lock
 * lasts through the descriptor kept in FileLock, which the later helpers downgrade or pass on to
 * an executed program.
 */
#include "core/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fs.hpp"
#include "core/open_path.hpp"
#include "core/retry.hpp"
#include "core/stat_status.hpp"

namespace mendro {

namespace {

int flock_operation(LockKind kind, LockWait wait) {
  return (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | (wait == LockWait::NoWait ? LOCK_NB : 0);
}

} // namespace

FileLock lock_file(const SysPath& path, LockKind kind, LockWait wait, bool create) {
  const int operation = flock_operation(kind, wait);
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto opened = open_sys_path(path, O_RDONLY | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
    if (!opened) return {};
    Fd lock = std::move(*opened);
    // With NoWait a lock held elsewhere fails with EWOULDBLOCK and is busy; other failures come
    // back empty and not busy.
    if (retry_interrupted([&] { return ::flock(lock.get(), operation); }) != 0)
      return {.fd = Fd(), .busy = errno == EWOULDBLOCK, .status = {}};
    struct stat held, named;
    // The path may change between open and flock: if inode 7 is locked but the path now names 9,
    // this pass's Fd closes, dropping the lock, and the path is opened anew, for eight passes at
    // most.
    if (::fstat(lock.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return {.fd = std::move(lock), .busy = false, .status = status_of(held)};
  }
  return {};
}

bool lock_now(int fd, LockKind kind) { return ::flock(fd, flock_operation(kind, LockWait::NoWait)) == 0; }

void share_lock(FileLock& lock) {
  // Holding it exclusively, nobody else holds it: the change cannot wait, and the kernel makes it
  // under one hold of the file's lock list.
  if (lock.fd && retry_interrupted([&] { return ::flock(lock.fd.get(), LOCK_SH); }) != 0) lock.fd.reset();
}

void keep_across_exec(const FileLock& lock) {
  // Setting the descriptor flags to 0 clears close-on-exec.
  if (lock.fd) (void)::fcntl(lock.fd.get(), F_SETFD, 0);
}

} // namespace mendro
