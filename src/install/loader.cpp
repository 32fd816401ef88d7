#include "install/loader.hpp"

#include <string>

#include "core/accounts.hpp"
#include "core/file_beside.hpp"
#include "core/file_lock.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "format/loader_path.hpp"
#include "install/layout.hpp"
#include "install/loader_identity.hpp"
#include "install/loader_image.hpp"
#include "report/failure.hpp"

namespace mendro {

namespace {

// What stands at the loader path: nothing, the loader as it should be, a file of this user's that
// is replaced, or something that is not ours to replace.
enum class Found { Nothing, Acceptable, OwnReplaceable, Foreign };

// 0755, not narrower: a loader deployed by root or a group member must stay usable as a program
// interpreter by everyone else. Sticky, because the age rules of a /tmp cleaner (systemd-tmpfiles)
// pass over a sticky file: a service running for weeks still starts its port programs.
constexpr std::uint32_t kLoaderMode = kStickyBit | 0755;

std::unexpected<Failure> problem(Error error, Cause cause, std::string_view path, Remedy remedy = Remedy::SetOverride) {
  return failure(error, Problem{cause, remedy, std::string(path)});
}

// Same bytes as the image. Measured on a warm run, faulting the mapping's pages in (the kernel maps
// 16 at a time) is cheaper than populating it at once, and either is cheaper than reading the file
// into a buffer. An image that does not decode is nobody's content: the file is replaced, where the
// damage is reported.
bool same_content(int fd, LoaderImage& loader) {
  auto decoded = loader.bytes();
  return decoded && file_begins_with(fd, *decoded);
}

// A loader file of this user's that an earlier launcher deployed without the sticky bit gets it, once;
// its change time moves, so the installation's record is taken again.
void keep_from_cleaners(int fd, PathStatus& st, std::uint32_t euid) {
  if (st.sticky() || !st.owned_by(euid)) return;
  if (change_mode(fd, st.permissions() | kStickyBit))
    if (auto changed = file_status(fd)) st = *changed;
}

Found classify(const PathStatus& st, std::uint32_t euid) {
  return st.is_regular() && st.owned_by(euid) ? Found::OwnReplaceable : Found::Foreign;
}

// What is at the loader path, never following a link there. The common case, an acceptable
// file that the installation's record names, costs an open and a status call of the file and of
// the record, one read and two closes; without a record, one mapping replaces the record's calls.
Found examine_loader_path(std::string_view path_text, LoaderImage& image, std::uint32_t euid,
                          std::string_view record_path) {
  auto opened = open_without_following(path_text);
  if (!opened) {
    if (opened.error() == Error::FileNotFound) return Found::Nothing;
    // A link, another user's unreadable file, a socket: decide by what it is.
    auto st = path_status(path_text, Links::Stay);
    return st ? classify(*st, euid) : Found::Nothing;
  }
  Fd file = std::move(*opened);
  auto status = file_status(file.get());
  if (!status) return Found::Nothing;
  PathStatus& st = *status;
  bool fits = st.is_regular() && (st.owned_by(euid) || st.owned_by(kRoot)) && !st.writable_by_group() &&
              !st.writable_by_others() && st.size == image.size();
  if (!fits) return classify(st, euid);
  keep_from_cleaners(file.get(), st, euid);
  if (record_path.empty()) return same_content(file.get(), image) ? Found::Acceptable : classify(st, euid);
  // The same file as at the installation's last full comparison: its bytes have not changed.
  const std::string identity = loader_identity_text(st, path_text);
  if (loader_identity_matches(record_path, identity, euid)) return Found::Acceptable;
  if (!same_content(file.get(), image)) return classify(st, euid);
  if (loader_identity_settled(st)) write_loader_identity(record_path, identity);
  return Found::Acceptable;
}

// Writes the image under a temporary name and renames it onto the loader path, so that the file
// at that path is only ever complete. Where nothing was there (ONTO_NOTHING), a file that another
// launcher put there meanwhile is not replaced: PathAlreadyExists. Root's rename could replace
// another user's file even in a sticky directory.
Outcome<> replace_loader(std::string_view loader_text, LoaderImage& loader, Remedy remedy, bool onto_nothing) {
  auto decoded = loader.bytes();
  if (!decoded && decoded.error() == Error::OutOfMemory)
    return failure(Error::OutOfMemory, Problem{Cause::NoMemory, Remedy::MoreMemory, {}});
  if (!decoded || sha256_hex(*decoded) != loader_path::digest_in_name(loader_text))
    return failure(Error::CorruptedData, Problem{Cause::LoaderDamaged, Remedy::ReplaceExecutable, {}});
  const std::string_view image = *decoded;
  // Others write in the loader's directory too: only this user's files that no writer holds are
  // leftovers.
  const std::string prefix = temp_prefix(loader_text);
  if (prefix.size() + layout::kTempDigits > kMaxSysPath)
    return problem(Error::NameTooLong, Cause::SlotTooShort, loader_text, remedy);
  // Renamed while its lock is held, so that no other run takes it for a stale one; its mode is set
  // on the descriptor, so that the umask does not narrow it.
  const Replacement how{.mode = 0600,
                        .exact_mode = kLoaderMode,
                        .leftovers = FileBeside::Leftovers::OwnUnlocked,
                        .euid = effective_user(),
                        .sync = false,
                        .locked = true};
  auto loader_path = SysPath::from(loader_text);
  if (!loader_path) return problem(loader_path.error(), Cause::SlotTooShort, loader_text, remedy);
  auto replaced = onto_nothing ? place_beside(*loader_path, {prefix, layout::kTempDigits}, image, how)
                               : replace_beside(*loader_path, {prefix, layout::kTempDigits}, image, how);
  if (!replaced) return problem(replaced.error(), creation_cause(replaced.error()), loader_text, remedy);
  return {};
}

} // namespace

Outcome<> deploy_loader(LoaderImage& image, std::string_view loader_path, std::string_view identity_record,
                        Remedy remedy, WhenMissing when_missing) {
  if (loader_path.size() > kMaxSysPath) return problem(Error::NameTooLong, Cause::SlotTooShort, loader_path, remedy);
  const std::uint32_t euid = effective_user();
  // A file that appeared while this run wrote its own is looked at again, once.
  for (int look = 0;; ++look) {
    switch (examine_loader_path(loader_path, image, euid, identity_record)) {
      case Found::Acceptable: return {};
      case Found::Foreign: return problem(Error::PathAlreadyExists, Cause::OtherOwner, loader_path, remedy);
      case Found::OwnReplaceable: return replace_loader(loader_path, image, remedy, /*onto_nothing=*/false);
      case Found::Nothing: {
        if (when_missing == WhenMissing::Report)
          return problem(Error::FileNotFound, Cause::InterpreterMissing, loader_path, remedy);
        auto placed = replace_loader(loader_path, image, remedy, /*onto_nothing=*/true);
        if (placed || placed.error().error != Error::PathAlreadyExists || look > 0) return placed;
        break;
      }
    }
  }
}

} // namespace mendro
