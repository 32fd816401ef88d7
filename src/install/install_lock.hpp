// The lock of an installation: a file beside its directory that launchers and runtimes of one
// version share and that unpackings, replacements and removals take alone.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "core/lock_holders.hpp"

namespace mendro {

// The lock file beside an installation directory is its path with this appended.
inline constexpr std::string_view kInstallLockSuffix = ".lock";

// A launcher holds it shared from its presence test on, and hands it to the runtime, which holds
// it for as long as it lives (the one descriptor of the launcher's own that is not closed by the
// exec); it is held exclusively while an installation is unpacked, replaced or removed. Whatever
// would remove an installation asks for it without waiting and passes over one whose lock is held.
struct InstallLock {
  Fd fd;             // the held lock; empty when none could be had
  bool busy = false; // LOCK_NB was asked and another process holds the lock
};

std::string install_lock_path(std::string_view install_path);

// operation is LOCK_SH or LOCK_EX, with LOCK_NB or without. The lock file is created unless
// create is false (then a missing file gives no lock and not busy; the launcher's own shared lock
// is taken so, and a run on an installed release creates nothing). Without a lock (a file system
// that has none, a base directory we cannot write) the caller goes on unprotected.
InstallLock lock_installation(std::string_view install_path, int operation, bool create = true);

// Turns an exclusive lock into a shared one without letting it go: no other process can take it
// exclusively in between.
void share_lock(InstallLock& lock);

// Lets the lock's descriptor pass the exec, so that the runtime holds the lock until it ends.
void pass_lock_to_runtime(const InstallLock& lock);

// The processes that hold the lock of the installation at INSTALL_PATH, for the line that says
// why it is kept.
std::vector<LockHolder> installation_users(std::string_view install_path);

} // namespace mendro
