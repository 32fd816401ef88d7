// Making sure one version's installation is complete, and is the build this launcher carries,
// before it is started, with the lock that keeps launchers of one version from unpacking together
// and every removal away from an installation in use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "format/embedded.hpp"
#include "install/install_lock.hpp"
#include "install/layout.hpp"
#include "report/failure.hpp"

namespace mendro {

// What an unpacking leaves: its lock, still held (exclusively when this run unpacked, shared when
// another launcher had completed the installation meanwhile), and who unpacked it.
struct Unpacked {
  enum class By : std::uint8_t { ThisRun, AnotherLauncher };
  InstallLock lock;
  By by = By::ThisRun;
  std::string loader_path{}; // ThisRun: where it deployed the loader
};

// Called after the presence test found the installation missing: takes the lock exclusively, tests
// again (another launcher may have completed it meanwhile) and only when it is still missing,
// chooses where the loader goes and unpacks. Launchers of one version thus never unpack together;
// one that finds another unpacking waits for it, and then holds the lock shared beside that one's
// runtime. What the directory held of another build, or of nobody's, goes first; an unpacking that
// fails removes what it wrote. An incomplete installation that a runtime still uses (its metadata
// file removed under it) is not unpacked again: FileBusy.
Outcome<Unpacked> install_if_missing(const InstallDir& dir, const EmbeddedResources& resources);

// What ensure_installed decided: the shared lock that the launch hands to the runtime, the loader
// path the installation's executables name, and which build runs.
struct Installed {
  enum class Build : std::uint8_t {
    Carried,    // the one this launcher carries
    Replaced,   // the one this launcher carries, which has just replaced another build of the version
    OtherInUse, // another build of the version, kept because it is in use
  };
  InstallLock lock;
  std::string loader_path;
  bool loader_deployed = false; // this run has just put the loader there
  Build build = Build::Carried;
  std::vector<LockHolder> users{}; // OtherInUse: the processes running it
};

// The presence test, the unpacking when the installation is missing, the replacement of another
// build of the same version when nothing runs it, and the lock and loader path that the launch
// then uses.
Outcome<Installed> ensure_installed(const InstallDir& dir, const EmbeddedResources& resources);

} // namespace mendro
