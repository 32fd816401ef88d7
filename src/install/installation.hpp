// Making sure one version's installation is complete before it is started, with the lock that
// keeps launchers of one version from unpacking together and newer versions' cleanup away.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/failure.hpp"
#include "core/fs.hpp"
#include "format/embedded.hpp"
#include "install/location.hpp"

namespace mendro {

// The lock file beside an installation directory is its path with this appended.
inline constexpr std::string_view kInstallLockSuffix = ".lock";

// The lock of an installation. A launcher holds it shared from its presence test until the runtime
// replaces it (the descriptor is close-on-exec, so the exec lets it go), and exclusively while it
// unpacks; the cleanup of a newer version holds it exclusively while it removes the installation,
// and passes over an installation whose lock it cannot have at once.
struct InstallLock {
  Fd fd;             // the held lock; empty when none could be had
  bool busy = false; // LOCK_NB was asked and another process holds the lock
};

// operation is LOCK_SH or LOCK_EX, with LOCK_NB or without. The lock file is created unless
// create is false (then a missing file gives no lock and not busy; the launcher's own shared lock
// is taken so, and a run on an installed release creates nothing). Without a lock (a file system
// that has none, a base directory we cannot write) the caller goes on unprotected.
InstallLock lock_installation(std::string_view install_path, int operation, bool create = true);

// Called after the presence test found the installation missing: takes an exclusive lock beside
// the installation directory, tests again (another launcher may have completed it meanwhile) and
// only when it is still missing, chooses where the loader goes and unpacks. Launchers of one
// version thus never unpack together. An unpacking that fails removes what it wrote. Returns the
// loader path it deployed to, or nothing when another launcher had completed the installation.
Outcome<std::optional<std::string>> install_if_missing(const InstallDir& dir, const EmbeddedResources& resources);

// What ensure_installed decided: the shared lock that the launch holds until the runtime replaces
// the process, and the loader path the installation's executables name.
struct Installed {
  InstallLock lock;
  std::string loader_path;
  bool loader_deployed = false; // this run has just put the loader there
};

// The presence test, the unpacking when the installation is missing, and the lock and loader path
// that the launch then uses.
Outcome<Installed> ensure_installed(const InstallDir& dir, const EmbeddedResources& resources);

} // namespace mendro
