#include "install/installation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>

#include "core/try.hpp"
#include "install/loader.hpp"
#include "install/loader_choice.hpp"
#include "install/payload.hpp"
#include "install/remove_tree.hpp"

namespace mendro {

InstallLock lock_installation(std::string_view install_path, int operation, bool create) {
  // The lock is a regular file beside the installation directory, so the cleanup passes over it.
  std::string path(install_path);
  path.append(kInstallLockSuffix);
  auto sys = SysPath::from(path);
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

Outcome<std::optional<std::string>> install_if_missing(const InstallDir& dir, const EmbeddedResources& resources) {
  auto lock = lock_installation(dir.path, LOCK_EX);
  // Another launcher may have completed the installation while this one waited.
  auto presence = check_installed(dir.metadata_path);
  if (!presence) return failure(presence.error());
  if (*presence == Presence::Installed) return std::nullopt;
  // The cleanup of a newer version may have removed the directory itself since it was made.
  if (auto made = make_path(dir.path); !made) return failure(made.error());
  // Decided before anything is unpacked, so that no run unpacks a release it cannot start: the
  // runtime runs from the installation directory, and through a loader that can serve.
  if (auto runs = check_runs_programs(dir.path); !runs) {
    (void)remove_tree(dir.path);
    runs.error().problems.back().path = dir.base;
    return std::unexpected(std::move(runs.error()));
  }
  auto loader = choose_loader(dir, resources.loader_image, resources.loader_path);
  if (!loader) {
    // Nothing of it can run: neither the loader put there nor the directory is left.
    (void)remove_tree(dir.path);
    return std::unexpected(std::move(loader.error()));
  }
  // A failure (unlike a kill) leaves nothing half-written for the next run to trip over; running
  // out of memory is such a failure too.
  Outcome<> installed = failure(Error::OutOfMemory);
  try {
    installed = install_payload(dir, resources, *loader);
  } catch (const std::bad_alloc&) {}
  if (!installed) {
    (void)remove_tree(dir.path);
    return std::unexpected(std::move(installed.error()));
  }
  return std::move(*loader);
}

Outcome<Installed> ensure_installed(const InstallDir& dir, const EmbeddedResources& resources) {
  // Round 0 is a warm run's only one: it finds the lock file and creates nothing. An installation
  // found without a lock file gets one and is tested again; one removed by a newer version's
  // cleanup between the unpacking and the shared lock is unpacked once more.
  constexpr int kRounds = 3;
  std::optional<std::string> deployed;
  for (int round = 0;; ++round) {
    auto in_use = lock_installation(dir.path, LOCK_SH, /*create=*/round > 0);
    auto presence = check_installed(dir.metadata_path);
    // Nothing was installed or launched, so a failed presence test is a failure, not a success.
    if (!presence) return std::unexpected(Failure{.error = presence.error(), .lead = Failure::Lead::DestinationCheck});
    if (round + 1 == kRounds || (*presence == Presence::Installed && in_use.fd)) {
      if (deployed) return Installed{std::move(in_use), std::move(*deployed), true};
      // The loader where this installation's executables look for it: one small read tells.
      auto loader = installed_loader_path(dir, resources.loader_path);
      if (!loader) return failure(loader.error());
      return Installed{std::move(in_use), std::move(*loader), false};
    }
    if (*presence == Presence::Installed) continue;
    in_use = InstallLock(); // the unpacking takes the lock exclusively
    auto installed = install_if_missing(dir, resources);
    if (!installed) return std::unexpected(std::move(installed.error()));
    if (*installed) deployed = std::move(*installed);
  }
}

} // namespace mendro
