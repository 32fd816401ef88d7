#include "install/cleanup.hpp"

#include <algorithm>
#include <compare>

#include "core/accounts.hpp"
#include "core/dir_listing.hpp"
#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/remove_tree.hpp"
#include "core/try.hpp"
#include "install/install_lock.hpp"
#include "install/location.hpp"
#include "install/trust.hpp"
#include "metadata/installed.hpp"
#include "metadata/version.hpp"

namespace mendro {

namespace {

constexpr std::size_t kListingBatch = 1024;

// The installation's metadata; absent, once the report has been told why, when it is passed over.
Result<std::optional<InstalledRelease>> read_installed(const InstallDir& dir, const KnownMetadata& known,
                                                       CleanupReport& report) {
  auto found = MENDRO_TRY(load_installed_metadata(dir.metadata_path, known));
  if (found.passed_over) report.passed_over(*found.passed_over);
  return std::move(found.release);
}

// A candidate's metadata, or absent when it is passed over. One without a metadata file may be
// in the middle of its unpacking (its metadata file comes last, under the installation's lock):
// while another launcher holds that lock it is passed over silently, and once the lock is had,
// its file is looked for once more. A directory that is gone altogether was removed since it was
// listed (by the cleanup of another launcher): it is passed over without a line.
Result<std::optional<InstalledRelease>> read_candidate(int base_fd, const InstallDir& candidate,
                                                       CleanupReport& report) {
  InstallLock lock;
  for (int attempt = 0;; ++attempt) {
    auto found = MENDRO_TRY(
        load_installed_metadata_at(base_fd, candidate.metadata_path, candidate.below_base(candidate.metadata_path)));
    const bool not_opened = found.passed_over && found.passed_over->reason == PassedOver::Reason::NotOpened;
    if (not_opened && attempt == 0) {
      lock = lock_installation(candidate, LockKind::Exclusive, LockWait::NoWait, /*create=*/false);
      if (lock.busy) return std::nullopt;
      continue;
    }
    if (not_opened && gone_at(base_fd, candidate.name.c_str())) return std::nullopt;
    if (found.passed_over) report.passed_over(*found.passed_over);
    return std::move(found.release);
  }
}

// The candidate's lock, taken alone without waiting. Without a lock file yet, one made now keeps a
// launcher of the candidate from starting meanwhile.
InstallLock lock_candidate(const InstallDir& candidate) {
  auto lock = lock_installation(candidate, LockKind::Exclusive, LockWait::NoWait, /*create=*/false);
  if (!lock.fd && !lock.busy) lock = lock_installation(candidate, LockKind::Exclusive, LockWait::NoWait);
  return lock;
}

bool owned_by_user(int base_fd, const InstallDir& candidate, std::uint32_t user) {
  auto st = status_at(base_fd, candidate.name.c_str(), /*follow=*/false);
  return st && st->is_directory() && st->owned_by(user);
}

// Removes the candidate when it holds the same application at a lower version than the reference.
// Its lock is taken only then: a candidate whose lock is held is in use, by its runtime or by a
// launcher about to start it, and stays with a line that says who uses it (the first run after it
// is free removes it). Held exclusively only, it is being unpacked, replaced or removed by another
// launcher, which needs no line.
Result<> remove_if_older(const std::optional<InstalledRelease>& reference, int base_fd, const InstallDir& candidate_dir,
                         std::uint32_t user, CleanupReport& report) {
  auto candidate = MENDRO_TRY(read_candidate(base_fd, candidate_dir, report));
  if (!candidate || !reference) return {};
  if (candidate->metadata.app_name != reference->metadata.app_name) return {};
  if (compare_versions(reference->version, candidate->version) != std::strong_ordering::greater) return {};
  // Only this user's own installations are removed: in a base shared by several users, the others'
  // stay theirs (a sticky base would refuse the removal anyway).
  if (!owned_by_user(base_fd, candidate_dir, user)) return {};
  auto lock = lock_candidate(candidate_dir);
  if (lock.busy) {
    auto users = installation_users(candidate_dir);
    // Nobody found: the user may have let it go since (a launcher that has just ended).
    if (users.empty()) lock = lock_candidate(candidate_dir);
    if (lock.busy) {
      if (users.empty() || std::ranges::any_of(users, [](const LockHolder& user) { return user.shared; }))
        report.kept(candidate->metadata.app_version, users);
      return {};
    }
  }
  // Another cleanup may have removed it while this one read its metadata file.
  if (lock.fd && check_installed(candidate_dir.metadata_path) != Presence::Installed) return {};
  MENDRO_TRYV(remove_installation(candidate_dir));
  report.removed(candidate->metadata.app_version);
  return {};
}

Result<> remove_older(const InstallDir& dir, CleanupReport& report, const KnownMetadata& running) {
  // The base directory the trust walk reached, when the run made one.
  Fd base_dir;
  if (dir.base_fd >= 0) {
    base_dir = MENDRO_TRY(open_directory_at(dir.base_fd, "."));
  } else {
    auto base_sys = MENDRO_TRY(SysPath::from(dir.base));
    base_dir = MENDRO_TRY(open_directory(base_sys));
  }
  const std::uint32_t user = dir.trust != nullptr ? dir.trust->user : effective_user();

  // Absent (its lines printed): nothing is removed, though every candidate is still looked at.
  auto reference = MENDRO_TRY(read_installed(dir, running, report));

  alignas(kListingAlignment) char batch[kListingBatch];
  DirListing listing(batch, std::move(base_dir));
  while (auto entry = MENDRO_TRY(listing.next())) {
    // Only what the listing reports as a directory: files (the install locks among them) and
    // links, even links to installations, are passed over.
    if (!listed_as_directory(*entry)) continue;
    std::string_view name(entry->name);
    // The running installation is the reference itself: equal, so it stays, and its file has just
    // been read.
    if (name == dir.name) continue;
    // A staging directory is not an installation: the next unpacking of its version sweeps it, and
    // so does the removal of its installation.
    if (name.starts_with(layout::kStagingPrefix)) continue;
    MENDRO_TRYV(remove_if_older(reference, listing.fd(), install_dir_at(dir.base, std::string(name)), user, report));
  }
  return {};
}

} // namespace

Outcome<> remove_older_versions(const InstallDir& dir, CleanupReport& report, const KnownMetadata& running) {
  MENDRO_TRYV(remove_older(dir, report, running));
  return {};
}

} // namespace mendro
