#include "install/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/fs.hpp"

namespace mendro {

std::string install_lock_path(std::string_view install_path) {
  std::string path(install_path);
  path.append(kInstallLockSuffix);
  return path;
}

InstallLock lock_installation(std::string_view install_path, int operation, bool create) {
  // The lock is a regular file beside the installation directory, so the cleanup passes over it.
  auto sys = SysPath::from(install_lock_path(install_path));
  if (!sys) return {};
  // The cleanup unlinks the lock of an installation it removed, so a lock won on a file that is no
  // longer at the path guards nothing: it is taken again on the file that is there now.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto opened = open_sys_path(*sys, O_RDONLY | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
    if (!opened) return {};
    Fd lock = std::move(*opened);
    if (retry_interrupted([&] { return ::flock(lock.get(), operation); }) != 0)
      return {.fd = Fd(), .busy = errno == EWOULDBLOCK};
    struct stat held, named;
    if (::fstat(lock.get(), &held) == 0 && ::stat(sys->c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return {.fd = std::move(lock), .busy = false};
  }
  return {};
}

void share_lock(InstallLock& lock) {
  // Holding it exclusively, nobody else holds it: the change cannot wait, and the kernel makes it
  // under one hold of the file's lock list.
  if (lock.fd && retry_interrupted([&] { return ::flock(lock.fd.get(), LOCK_SH); }) != 0) lock.fd.reset();
}

void pass_lock_to_runtime(const InstallLock& lock) {
  if (lock.fd) (void)::fcntl(lock.fd.get(), F_SETFD, 0);
}

std::vector<LockHolder> installation_users(std::string_view install_path) {
  auto sys = SysPath::from(install_lock_path(install_path));
  if (!sys) return {};
  return lock_holders(*sys);
}

} // namespace mendro
