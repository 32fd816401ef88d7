// The lock of an installation: a file beside its directory that launchers and runtimes of one
// version share and that unpackings, replacements and removals take alone.
#pragma once
#include <vector>

#include "core/error.hpp"
#include "core/file_lock.hpp"
#include "core/lock_holders.hpp"
#include "install/layout.hpp"

namespace mendro {

// A launcher holds it shared from its presence test on, and hands it to the runtime, which holds
// it for as long as it lives (the one descriptor of the launcher's own that is not closed by the
// exec); it is held exclusively while an installation is unpacked, replaced or removed. Whatever
// would remove an installation asks for it without waiting and passes over one whose lock is held.
using InstallLock = FileLock;

// The lock file is created unless create is false (then a missing file gives no lock and not busy;
// the launcher's own shared lock is taken so, and a run on an installed release creates nothing).
// Without a lock (a file system that has none, a base directory we cannot write) the caller goes on
// unprotected.
InstallLock lock_installation(const InstallDir& dir, LockKind kind, LockWait wait, bool create = true);

// The processes that hold the installation's lock, for the line that says why it is kept.
std::vector<LockHolder> installation_users(const InstallDir& dir);

// Removes the installation, then what a killed unpacking of it left in its staging directory, and
// then its lock file, which goes with it (a staging directory or lock that cannot be removed is only
// litter). The caller holds the lock alone, or has none to hold and nobody holds it: no unpacking
// of this installation is under way.
Result<> remove_installation(const InstallDir& dir);

} // namespace mendro
