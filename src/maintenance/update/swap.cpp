#include "maintenance/update/swap.hpp"

#include "core/accounts.hpp"
#include "core/directories.hpp"
#include "core/file_lock.hpp"
#include "core/fs.hpp"
#include "core/path_status.hpp"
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

Result<Fd> lock_updates(const std::string& dir_path) {
  auto sys = MENDRO_TRY(SysPath::from(dir_path));
  auto dir = MENDRO_TRY(open_directory(sys));
  if (!lock_now(dir.get(), LockKind::Exclusive)) return Fd();
  return dir;
}

Result<std::optional<Swap>> Swap::begin(const std::string& own_path) {
  const std::string dir_path = parent_of(own_path);
  auto dir = MENDRO_TRY(lock_updates(dir_path));
  if (!dir) return std::optional<Swap>();
  auto status = MENDRO_TRY(path_status(own_path));
  const std::string prefix = new_file_prefix(own_path);
  // What a killed update left: only this user's, and none that a running update still writes.
  FileBeside::sweep({prefix, kDigits}, FileBeside::Leftovers::OwnUnlocked, effective_user());
  auto file = MENDRO_TRY(FileBeside::create({prefix, kDigits}, 0600));
  (void)lock_now(file.fd(), LockKind::Exclusive);
  return std::optional<Swap>(Swap(own_path, std::move(dir), std::move(file), static_cast<std::uint32_t>(status.mode & 07777)));
}

Result<> Swap::commit() {
  MENDRO_TRYV(change_mode(file_.fd(), mode_));
  MENDRO_TRYV(sync_data(file_.fd()));
  // The previous file is the executable's inode under a second name: no copy, and the running
  // processes' file stays whole. Where it cannot be kept, there is nothing to roll back to.
  const std::string previous = previous_path(own_path_);
  (void)remove_file(previous);
  (void)make_hard_link(own_path_, previous);
  auto target = MENDRO_TRY(SysPath::from(own_path_));
  MENDRO_TRYV(file_.rename_onto(target));
  return sync_data(dir_.get());
}

Result<> Swap::roll_back(const std::string& own_path) {
  const std::string previous = previous_path(own_path);
  auto dir = MENDRO_TRY(lock_updates(parent_of(own_path)));
  if (!dir) return fail(Error::WouldBlock);
  // The current file under a temporary name, the previous one renamed over it, then the current
  // one renamed to the previous name: the path holds one whole file at every moment.
  const std::string keep = new_file_prefix(own_path) + "rollback";
  (void)remove_file(keep);
  MENDRO_TRYV(make_hard_link(own_path, keep));
  if (auto back = rename_path(previous, own_path); !back) {
    (void)remove_file(keep);
    return back;
  }
  MENDRO_TRYV(rename_path(keep, previous));
  return sync_data(dir.get());
}

} // namespace mendro::update
