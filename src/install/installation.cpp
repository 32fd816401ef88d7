#include "install/installation.hpp"

#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "core/try.hpp"
#include "install/build_marker.hpp"
#include "install/loader.hpp"
#include "install/loader_choice.hpp"
#include "install/payload.hpp"
#include "install/remove_tree.hpp"
#include "metadata/installed.hpp"

namespace mendro {

namespace {

// How long a launcher that finds its installation incomplete waits for others that hold its lock
// shared: about two seconds.
constexpr int kSharedHoldRounds = 200;
constexpr timespec kSharedHoldPause{.tv_sec = 0, .tv_nsec = 10'000'000};

// The unpacking proper, under the exclusive lock.
Outcome<std::optional<std::string>> unpack_locked(const InstallDir& dir, const EmbeddedResources& resources) {
  // Another launcher may have completed the installation while this one waited.
  auto presence = check_installed(dir.metadata_path);
  if (!presence) return failure(presence.error());
  if (*presence == Presence::Installed) return std::nullopt;
  // Files of another build (or of a launcher that did not mark its build) would be mixed with this
  // one's: only a partial unpacking of this build is written over. A first run finds the directory
  // it has just made, empty.
  if (!holds_build(dir, resources.payload_digest))
    if (auto sys = SysPath::from(dir.path);
        sys && ::rmdir(sys->c_str()) != 0 && (errno == ENOTEMPTY || errno == EEXIST))
      if (auto removed = remove_tree(dir.path); !removed) return failure(removed.error());
  // The cleanup of a newer version may have removed the directory itself since it was made.
  if (auto made = make_path(dir.path); !made) return failure(made.error());
  // Decided before anything is unpacked, so that no run unpacks a release it cannot start: the
  // runtime runs from the installation directory, and through a loader that can serve.
  if (auto runs = check_runs_programs(dir.path); !runs) {
    (void)remove_tree(dir.path);
    runs.error().problems.back().path = dir.base;
    return std::unexpected(std::move(runs.error()));
  }
  LoaderImage image(resources.loader_xz, resources.loader_size);
  auto loader = choose_loader(dir, image, resources.loader_path);
  if (!loader) {
    // Nothing of it can run: neither the loader put there nor the directory is left.
    (void)remove_tree(dir.path);
    return std::unexpected(std::move(loader.error()));
  }
  // A failure (unlike a kill) leaves nothing half-written for the next run to trip over; running
  // out of memory is such a failure too.
  Outcome<> installed = failure(Error::OutOfMemory);
  try {
    if (auto marked = mark_build(dir, resources.payload_digest); !marked) installed = failure(marked.error());
    else installed = install_payload(dir, resources, *loader);
  } catch (const std::bad_alloc&) {}
  if (!installed) {
    (void)remove_tree(dir.path);
    return std::unexpected(std::move(installed.error()));
  }
  return std::move(*loader);
}

// Replaces another build of this version with the carried one, unless something holds the lock:
// then nothing is touched and the result is empty. Never waits, so a runtime of the other build
// keeps its files.
Outcome<std::optional<Unpacked>> replace_build(const InstallDir& dir, const EmbeddedResources& resources) {
  // A lock file removed meanwhile (by a newer version's cleanup) is made again.
  auto lock = lock_installation(dir.path, LOCK_EX | LOCK_NB);
  if (lock.busy) return std::nullopt;
  // The metadata file goes first, so that a run killed during the removal leaves an installation
  // that counts as missing.
  if (!holds_build(dir, resources.payload_digest)) {
    if (auto sys = SysPath::from(dir.metadata_path); sys && ::unlink(sys->c_str()) != 0 && errno != ENOENT)
      return failure(sys_error_name(SysOp::Unlink, errno));
  }
  auto loader = MENDRO_TRY(unpack_locked(dir, resources));
  return Unpacked{std::move(lock), std::move(loader)};
}

} // namespace

Outcome<Unpacked> install_if_missing(const InstallDir& dir, const EmbeddedResources& resources) {
  for (int round = 0;; ++round) {
    auto lock = lock_installation(dir.path, LOCK_EX | LOCK_NB);
    if (!lock.busy) {
      auto loader = MENDRO_TRY(unpack_locked(dir, resources));
      return Unpacked{std::move(lock), std::move(loader)};
    }
    // Another launcher unpacks it (exclusively, so this waits; once done, it holds the lock shared
    // and its runtime holds it on), or starts it, or a cleanup removes it.
    auto shared = lock_installation(dir.path, LOCK_SH);
    auto presence = check_installed(dir.metadata_path);
    if (!presence) return failure(presence.error());
    if (*presence == Presence::Installed) return Unpacked{std::move(shared), std::nullopt};
    // Incomplete, yet held shared: a launcher passing by lets it go at once; a runtime of this
    // incomplete tree holds it for as long as it runs, and no file is written under it.
    if (round == kSharedHoldRounds)
      return failure(Error::FileBusy, Problem{Cause::IncompleteInUse, Remedy::StopAndRunAgain, dir.path});
    shared = InstallLock();
    if (round > 0) ::nanosleep(&kSharedHoldPause, nullptr);
  }
}

Outcome<Installed> ensure_installed(const InstallDir& dir, const EmbeddedResources& resources) {
  // Round 0 is a warm run's only one: it finds the lock file and creates nothing. An installation
  // found without a lock file gets one and is tested again; one removed by a newer version's
  // cleanup before this launcher held its lock is unpacked once more. A lock won by an unpacking
  // is made shared in place, so that no cleanup can take it in between.
  constexpr int kRounds = 4;
  std::optional<std::string> deployed;
  InstallLock unpacking;
  bool other_build_busy = false;
  std::vector<LockHolder> users;
  Installed::Build build = Installed::Build::Carried;
  for (int round = 0;; ++round) {
    InstallLock in_use;
    if (unpacking.fd) {
      share_lock(unpacking);
      in_use = std::move(unpacking);
    } else {
      in_use = lock_installation(dir.path, LOCK_SH, /*create=*/round > 0);
    }
    auto presence = check_installed(dir.metadata_path);
    // Nothing was installed or launched, so a failed presence test is a failure, not a success.
    if (!presence) return std::unexpected(Failure{.error = presence.error(), .lead = Failure::Lead::DestinationCheck});
    const bool ready = *presence == Presence::Installed && in_use.fd;
    if (ready && !holds_build(dir, resources.payload_digest)) {
      if (other_build_busy) {
        build = Installed::Build::OtherInUse;
      } else {
        in_use = InstallLock(); // the replacement takes the lock exclusively
        auto replaced = MENDRO_TRY(replace_build(dir, resources));
        if (!replaced) {
          // Asked before this launcher holds the lock again, so that it does not name itself.
          users = installation_users(dir.path);
          other_build_busy = true;
        } else {
          unpacking = std::move(replaced->lock);
          if (replaced->loader_path) {
            deployed = std::move(replaced->loader_path);
            build = Installed::Build::Replaced;
          }
        }
        continue;
      }
    }
    if (round + 1 == kRounds || ready) {
      Installed result{.lock = std::move(in_use), .loader_path = {}, .build = build, .users = std::move(users)};
      if (deployed) {
        result.loader_path = std::move(*deployed);
        result.loader_deployed = true;
        return result;
      }
      // The loader where this installation's executables look for it: one small read tells.
      auto loader = installed_loader_path(dir, resources.loader_path);
      if (!loader) return failure(loader.error());
      result.loader_path = std::move(*loader);
      return result;
    }
    if (*presence == Presence::Installed) continue;
    in_use = InstallLock(); // the unpacking takes the lock exclusively
    auto unpacked = MENDRO_TRY(install_if_missing(dir, resources));
    unpacking = std::move(unpacked.lock);
    if (unpacked.loader_path) deployed = std::move(unpacked.loader_path);
  }
}

} // namespace mendro
