#include "install/install_lock.hpp"

#include "core/fs.hpp"
#include "core/remove_tree.hpp"
#include "core/try.hpp"

namespace mendro {

InstallLock lock_installation(const InstallDir& dir, LockKind kind, LockWait wait, bool create) {
  // The lock is a regular file beside the installation directory, so the cleanup passes over it.
  // The cleanup removes the lock of an installation it removed, which lock_file settles.
  auto sys = SysPath::from(dir.lock_path);
  if (!sys) return {};
  return lock_file(*sys, kind, wait, create);
}

std::vector<LockHolder> installation_users(const InstallDir& dir) {
  auto sys = SysPath::from(dir.lock_path);
  if (!sys) return {};
  return lock_holders(*sys);
}

Result<> remove_installation(const InstallDir& dir) {
  MENDRO_TRYV(remove_tree(dir.path));
  (void)remove_tree(staging_dir(dir).path);
  (void)remove_file(dir.lock_path);
  return {};
}

} // namespace mendro
