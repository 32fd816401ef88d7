#include "install/installation.hpp"

#include <string>

#include "core/clock.hpp"
#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/remove_tree.hpp"
#include "core/scope_guard.hpp"
#include "core/try.hpp"
#include "install/build_marker.hpp"
#include "install/loader_choice.hpp"
#include "install/location.hpp"
#include "install/trust.hpp"
#include "install/unpack.hpp"

namespace mendro {

namespace {

// How long a launcher that finds its installation incomplete waits for others that hold its lock
// shared: about two seconds.
constexpr int kSharedHoldRounds = 200;
constexpr unsigned kSharedHoldPauseMilliseconds = 10;

// The unpacking proper, under the exclusive lock; the lock is the caller's to put in.
Outcome<Unpacked> unpack_locked(const InstallDir& dir, const EmbeddedResources& resources) {
  // Another launcher may have completed the installation while this one waited.
  const Presence presence = MENDRO_TRY(check_installed(dir));
  if (presence == Presence::Foreign) return foreign_metadata(dir);
  if (presence == Presence::Installed) return Unpacked{.lock = {}, .by = Unpacked::By::AnotherLauncher};
  // Files of another build (or of a launcher that did not mark its build) would be mixed with this
  // one's: only a partial unpacking of this build is written over. A first run finds the directory
  // it has just made, empty.
  if (!holds_build(dir, resources.payload_digest))
    if (auto emptied = remove_empty_directory(dir.path); !emptied && emptied.error() == Error::DirNotEmpty)
      MENDRO_TRYV(remove_tree(dir.path));
  // The cleanup of a newer version may have removed the directory itself since it was made.
  MENDRO_TRYV(make_installation_directory(dir));
  // A failure (unlike a kill) leaves nothing half-written for the next run to trip over, and
  // nothing of a release that cannot run; running out of memory is such a failure too.
  ScopeGuard remove_written([&] { (void)remove_tree(dir.path); });
  // Decided before anything is unpacked, so that no run unpacks a release it cannot start: the
  // runtime runs from the installation directory, and through a loader that can serve.
  if (!allows_programs(dir.path).value_or(true))
    return failure(Error::AccessDenied, Problem{Cause::NoExec, Remedy::SetOverride, dir.base});
  LoaderImage image(resources);
  auto loader = MENDRO_TRY(choose_loader(dir, image, resources.loader_path));
  MENDRO_TRYV(mark_build(dir, resources.payload_digest));
  MENDRO_TRYV(install_payload(dir, resources, loader));
  remove_written.dismiss();
  return Unpacked{.lock = {}, .by = Unpacked::By::ThisRun, .loader_path = std::move(loader)};
}

// Replaces another build of this version with the carried one, unless something holds the lock:
// then nothing is touched and the lock is busy. Never waits, so a runtime of the other build keeps
// its files.
Outcome<Unpacked> replace_build(const InstallDir& dir, const EmbeddedResources& resources) {
  // A lock file removed meanwhile (by a newer version's cleanup) is made again.
  auto lock = lock_installation(dir, LockKind::Exclusive, LockWait::NoWait);
  if (lock.busy) return Unpacked{.lock = std::move(lock)};
  // The metadata file goes first, so that a run killed during the removal leaves an installation
  // that counts as missing.
  if (!holds_build(dir, resources.payload_digest))
    MENDRO_TRYV(remove_file(dir.metadata_path));
  auto unpacked = MENDRO_TRY(unpack_locked(dir, resources));
  unpacked.lock = std::move(lock);
  return unpacked;
}

} // namespace

Outcome<Unpacked> install_if_missing(const InstallDir& dir, const EmbeddedResources& resources) {
  for (int round = 0;; ++round) {
    auto lock = lock_installation(dir, LockKind::Exclusive, LockWait::NoWait);
    if (!lock.busy) {
      auto unpacked = MENDRO_TRY(unpack_locked(dir, resources));
      unpacked.lock = std::move(lock);
      return unpacked;
    }
    // Another launcher unpacks it (exclusively, so this waits; once done, it holds the lock shared
    // and its runtime holds it on), or starts it, or a cleanup removes it.
    auto shared = lock_installation(dir, LockKind::Shared, LockWait::Wait);
    const Presence presence = MENDRO_TRY(check_installed(dir));
    if (presence == Presence::Foreign) return foreign_metadata(dir);
    if (presence == Presence::Installed)
      return Unpacked{.lock = std::move(shared), .by = Unpacked::By::AnotherLauncher};
    // Incomplete, yet held shared: a launcher passing by lets it go at once; a runtime of this
    // incomplete tree holds it for as long as it runs, and no file is written under it.
    if (round == kSharedHoldRounds)
      return failure(Error::FileBusy, Problem{Cause::IncompleteInUse, Remedy::StopAndRunAgain, dir.path});
    shared = InstallLock();
    if (round > 0) pause_milliseconds(kSharedHoldPauseMilliseconds);
  }
}

Outcome<Installed> ensure_installed(const InstallDir& dir, const EmbeddedResources& resources) {
  // Round 0 is a warm run's only one: it finds the lock file and creates nothing. An installation
  // found without a lock file gets one and is tested again; one removed by a newer version's
  // cleanup before this launcher held its lock is unpacked once more. A lock won by an unpacking
  // is made shared in place, so that no cleanup can take it in between.
  constexpr int kRounds = 4;
  Installed installed;
  InstallLock unpacking;
  bool other_build_busy = false;
  auto deployed_by = [&](Unpacked& unpacked) {
    if (unpacked.by != Unpacked::By::ThisRun) return false;
    installed.loader_path = std::move(unpacked.loader_path);
    installed.loader_deployed = true;
    return true;
  };
  for (int round = 0;; ++round) {
    InstallLock in_use;
    if (unpacking.fd) {
      share_lock(unpacking);
      in_use = std::move(unpacking);
    } else {
      in_use = lock_installation(dir, LockKind::Shared, LockWait::Wait, /*create=*/round > 0);
    }
    // Whoever owns the lock may hold it against every run of this version.
    if (in_use.fd)
      if (auto refused = judge_entry(dir, in_use.status, dir.lock_path, /*directory=*/false))
        return refusal(std::move(*refused));
    auto presence = check_installed(dir);
    // Nothing was installed or launched, so a failed presence test is a failure, not a success.
    if (!presence) return std::unexpected(Failure(presence.error(), Failure::Lead::DestinationCheck));
    if (*presence == Presence::Foreign) return foreign_metadata(dir);
    const bool ready = *presence == Presence::Installed && in_use.fd;
    if (ready && !holds_build(dir, resources.payload_digest)) {
      if (other_build_busy) {
        installed.build = Installed::Build::OtherInUse;
      } else {
        in_use = InstallLock(); // the replacement takes the lock exclusively
        auto replaced = MENDRO_TRY(replace_build(dir, resources));
        if (replaced.lock.busy) {
          // Asked before this launcher holds the lock again, so that it does not name itself.
          installed.users = installation_users(dir);
          other_build_busy = true;
        } else {
          unpacking = std::move(replaced.lock);
          if (deployed_by(replaced)) installed.build = Installed::Build::Replaced;
        }
        continue;
      }
    }
    if (round + 1 == kRounds || ready) {
      installed.lock = std::move(in_use);
      if (installed.loader_deployed) return installed;
      // The loader where this installation's executables look for it: one small read tells.
      auto loader = installed_loader_path(dir, resources.loader_path);
      if (!loader) return std::unexpected(std::move(loader.error()));
      installed.loader_path = std::move(*loader);
      return installed;
    }
    if (*presence == Presence::Installed) continue;
    in_use = InstallLock(); // the unpacking takes the lock exclusively
    auto unpacked = MENDRO_TRY(install_if_missing(dir, resources));
    unpacking = std::move(unpacked.lock);
    deployed_by(unpacked);
  }
}

} // namespace mendro
