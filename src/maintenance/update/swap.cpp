#include "maintenance/update/swap.hpp"

#include "core/accounts.hpp"
#include "core/directories.hpp"
#include "core/file_lock.hpp"
#include "core/fs.hpp"
#include "core/path_status.hpp"
#include "core/startup.hpp"
#include "core/try.hpp"

namespace mendro::update {

namespace {

constexpr std::string_view kPreviousSuffix = ".prev";
constexpr int kDigits = 16;

std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// "<dir>/.<name>.update-": the new file's name before it is renamed over the executable.
std::string new_file_prefix(std::string_view own_path) {
  const auto slash = own_path.rfind('/');
  const std::string dir = slash == std::string_view::npos ? "" : std::string(own_path.substr(0, slash + 1));
  const std::string_view name = slash == std::string_view::npos ? own_path : own_path.substr(slash + 1);
  return dir + "." + std::string(name) + ".update-";
}

// The current file's second name during a rollback.
std::string rollback_name(std::string_view own_path) { return new_file_prefix(own_path) + "rollback"; }

// A rollback killed between its renames: before the first, the second name is the file at the
// path, and goes; after it, the path holds the older file and the newer one has only the second
// name, which becomes the previous file's, as the rollback would have made it.
Result<> finish_rollback(const std::string& own_path) {
  const std::string keep = rollback_name(own_path), previous = previous_path(own_path);
  if (!MENDRO_TRY(path_exists(keep))) return {};
  if (MENDRO_TRY(path_exists(previous))) return remove_file(keep);
  return rename_path(keep, previous);
}

bool below(std::string_view path, std::string_view tree) {
  return path.size() > tree.size() && path.starts_with(tree) && path[tree.size()] == '/';
}

} // namespace

std::string previous_path(std::string_view own_path) { return std::string(own_path) + std::string(kPreviousSuffix); }

Replaceability replaceability(const std::string& own_path, std::optional<std::string_view> home) {
  // The system's packages (/usr, but not /usr/local, which is the administrator's own, except for
  // Homebrew's Cellar there), Nix, snaps and Homebrew on Linux.
  const bool usr = below(own_path, "/usr") && !below(own_path, "/usr/local");
  for (std::string_view tree : {"/nix/store", "/snap", "/var/lib/snapd/snap", "/usr/local/Cellar",
                                "/home/linuxbrew/.linuxbrew", "/opt/homebrew"}) {
    if (below(own_path, tree)) return {.refusal = Unreplaceable::PackageManaged, .where = std::string(tree)};
  }
  if (usr) return {.refusal = Unreplaceable::PackageManaged, .where = "/usr"};
  if (home && !home->empty()) {
    const std::string brew = std::string(*home) + "/.linuxbrew";
    if (below(own_path, brew)) return {.refusal = Unreplaceable::PackageManaged, .where = brew};
  }
  if (auto st = path_status(own_path, Links::Stay); st && !st->owned_by(effective_user()))
    return {.refusal = Unreplaceable::OtherOwner, .where = own_path, .owner = st->owner};
  const std::string dir = parent_of(own_path);
  if (!can_create_in(dir)) return {.refusal = Unreplaceable::NotWritable, .where = dir};
  return {};
}

Result<PathStatus> running_executable() {
  // The system's own handle on the file this process runs, whatever is at its path now.
  auto fd = MENDRO_TRY(open_for_reading(kOwnExecutableLink));
  return file_status(fd.get());
}

Result<std::expected<UpdateLock, Held>> UpdateLock::take(const std::string& own_path, const PathStatus& running) {
  using Taken = std::expected<UpdateLock, Held>;
  auto sys = MENDRO_TRY(SysPath::from(parent_of(own_path)));
  auto dir = MENDRO_TRY(open_directory(sys));
  if (!lock_now(dir.get(), LockKind::Exclusive)) return Taken(std::unexpect, Held::Busy);
  MENDRO_TRYV(finish_rollback(own_path));
  auto status = MENDRO_TRY(path_status(own_path));
  if (!status.same_file(running)) return Taken(std::unexpect, Held::Replaced);
  return Taken(UpdateLock(own_path, std::move(dir), static_cast<std::uint32_t>(status.mode & 07777)));
}

Result<Swap> Swap::begin(UpdateLock lock) {
  const std::string prefix = new_file_prefix(lock.own_path());
  // What a killed update left: only this user's, and none that a running update still writes.
  FileBeside::sweep({prefix, kDigits}, FileBeside::Leftovers::OwnUnlocked, effective_user());
  auto file = MENDRO_TRY(FileBeside::create({prefix, kDigits}, 0600));
  (void)lock_now(file.fd(), LockKind::Exclusive);
  return Swap(std::move(lock), std::move(file));
}

Result<bool> Swap::commit() {
  MENDRO_TRYV(change_mode(file_.fd(), lock_.mode()));
  MENDRO_TRYV(sync_data(file_.fd()));
  // The previous file is the executable's inode under a second name: no copy, and the running
  // processes' file stays whole. Where it cannot be kept, there is nothing to roll back to.
  const std::string previous = previous_path(lock_.own_path());
  (void)remove_file(previous);
  const bool kept = make_hard_link(lock_.own_path(), previous).has_value();
  auto target = MENDRO_TRY(SysPath::from(lock_.own_path()));
  MENDRO_TRYV(file_.rename_onto(target));
  MENDRO_TRYV(sync_data(lock_.dir()));
  return kept;
}

Result<> roll_back(const UpdateLock& lock) {
  const std::string& own_path = lock.own_path();
  const std::string previous = previous_path(own_path), keep = rollback_name(own_path);
  // The current file under a second name, the previous one renamed over it, then the current
  // one renamed to the previous name: the path holds one whole file at every moment, and a kill
  // in between is completed by the next lock's finish_rollback.
  (void)remove_file(keep);
  MENDRO_TRYV(make_hard_link(own_path, keep));
  if (auto back = rename_path(previous, own_path); !back) {
    (void)remove_file(keep);
    return back;
  }
  MENDRO_TRYV(rename_path(keep, previous));
  return sync_data(lock.dir());
}

} // namespace mendro::update
