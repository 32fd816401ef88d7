#include "install/loader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "core/sys_errors.hpp"
#include "format/loader_path.hpp"
#include "install/loader_record.hpp"

namespace mendro {

namespace {

enum class Found { Nothing, Acceptable, OwnFile, Foreign };

constexpr std::string_view kTempInfix = ".tmp-";

std::unexpected<Problem> problem(Error error, Cause cause, std::string_view path) {
  return std::unexpected(Problem{error, cause, Remedy::SetOverride, std::string(path)});
}

// Same bytes as the image: one mapping of the whole file, filled as the comparison reaches it.
// Measured on a warm run, faulting its pages in (the kernel maps 16 at a time) is cheaper than
// MAP_POPULATE, and either is cheaper than reading the file into a buffer.
bool same_content(int fd, std::string_view image) {
  if (image.empty()) return true;
  void* mapped = ::mmap(nullptr, image.size(), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped != MAP_FAILED) {
    bool same = same_bytes(std::string_view(static_cast<const char*>(mapped), image.size()), image);
    ::munmap(mapped, image.size());
    return same;
  }
  // A file system that cannot map: one read of the whole file.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[image.size()]);
  if (!bytes) return false;
  ssize_t n = retry_interrupted([&] { return ::pread(fd, bytes.get(), image.size(), 0); });
  return n == static_cast<ssize_t>(image.size()) && same_bytes(std::string_view(bytes.get(), image.size()), image);
}

Found classify(const struct stat& st, uid_t euid) {
  return S_ISREG(st.st_mode) && st.st_uid == euid ? Found::OwnFile : Found::Foreign;
}

// What is at the loader path, never following a link there. The common case, an acceptable
// file that the installation's record names, costs an open and a status call of the file and of
// the record, one read and two closes; without a record, one mapping replaces the record's calls.
Found look(const SysPath& path, std::string_view path_text, std::string_view image, uid_t euid,
           std::string_view record_path) {
  auto opened = open_sys_path(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (!opened) {
    if (opened.error() == Error::FileNotFound) return Found::Nothing;
    // A link, another user's unreadable file, a socket: decide by what it is.
    if (::lstat(path.c_str(), &st) != 0) return Found::Nothing;
    return classify(st, euid);
  }
  Fd file = std::move(*opened);
  if (::fstat(file.get(), &st) != 0) return Found::Nothing;
  bool fits = S_ISREG(st.st_mode) && (st.st_uid == euid || st.st_uid == 0) && (st.st_mode & 022) == 0 &&
              static_cast<std::uint64_t>(st.st_size) == image.size();
  if (!fits) return classify(st, euid);
  if (record_path.empty()) return same_content(file.get(), image) ? Found::Acceptable : classify(st, euid);
  // The same file as at the installation's last full comparison: its bytes have not changed.
  const std::string identity = loader_identity_text(st, path_text);
  if (loader_record_matches(record_path, identity, euid)) return Found::Acceptable;
  if (!same_content(file.get(), image)) return classify(st, euid);
  if (loader_identity_settled(st)) write_loader_identity(record_path, identity);
  return Found::Acceptable;
}

// Temporary files of this loader that belong to this user and whose writer is gone. A writer
// holds a lock on its temporary file from its creation until it has been renamed, so a file whose
// lock can be had at once was left by a killed run.
void remove_stale_temporaries(std::string_view loader_path, uid_t euid) {
  const auto slash = loader_path.rfind('/');
  const std::string dir = slash == 0 ? "/" : std::string(loader_path.substr(0, slash));
  const std::string prefix = std::string(loader_path.substr(slash + 1)).append(kTempInfix);
  auto dir_sys = SysPath::from(dir);
  if (!dir_sys) return;
  auto opened = open_sys_path(*dir_sys, O_RDONLY | O_DIRECTORY);
  if (!opened) return;
  alignas(dirent64) char batch[4096];
  DirListing listing(batch, std::move(*opened));
  for (auto entry = listing.next(); entry && *entry; entry = listing.next()) {
    const char* name = (*entry)->d_name;
    if (!std::string_view(name).starts_with(prefix)) continue;
    struct stat st;
    if (::fstatat(listing.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != euid) continue;
    int fd = ::openat(listing.fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    Fd candidate(fd);
    struct stat held;
    if (::flock(candidate.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(candidate.get(), &held) != 0) continue;
    if (held.st_ino == st.st_ino && held.st_dev == st.st_dev) (void)::unlinkat(listing.fd(), name, 0);
  }
}

// Writes the image under a temporary name and renames it onto the loader path, so that the file
// at that path is only ever complete.
std::expected<void, Problem> replace_loader(const SysPath& loader_path, std::string_view loader_text,
                                            std::string_view image) {
  if (sha256_hex(image) != loader_path::digest_in_name(loader_text))
    return std::unexpected(Problem{Error::CorruptedData, Cause::LoaderDamaged, Remedy::ReplaceExecutable, {}});
  remove_stale_temporaries(loader_text, ::geteuid());

  // The temporary name is the loader path, ".tmp-" and 16 random hexadecimal digits.
  std::string prefix(loader_text);
  prefix.append(kTempInfix);
  if (prefix.size() + 16 > kMaxSysPath) return problem(Error::NameTooLong, Cause::SlotTooShort, loader_text);
  auto created = FileBeside::create(prefix, 16, 0600);
  if (!created) return problem(created.error(), creation_cause(created.error()), loader_text);
  FileBeside file = std::move(*created);
  (void)::flock(file.fd(), LOCK_EX | LOCK_NB);
  auto discard = [&](Error error) { return problem(error, creation_cause(error), loader_text); };
  // 0755, not narrower: a loader deployed by root or a group member must stay usable as a program
  // interpreter by everyone else. Set on the descriptor so that the umask does not apply.
  if (retry_interrupted([&] { return ::fchmod(file.fd(), 0755); }) != 0)
    return discard(sys_error_name(SysOp::Fchmod, errno));
  if (auto written = write_all(file.fd(), image); !written) return discard(written.error());
  // Renamed while its lock is held, so that no other run takes it for a stale one.
  if (auto renamed = file.rename_onto(loader_path); !renamed) return discard(renamed.error());
  return {};
}

} // namespace

std::expected<void, Problem> deploy_loader(std::string_view image, std::string_view loader_path,
                                           std::string_view identity_record) {
  auto path = SysPath::from(loader_path);
  if (!path) return problem(path.error(), Cause::SlotTooShort, loader_path);
  switch (look(*path, loader_path, image, ::geteuid(), identity_record)) {
    case Found::Acceptable: return {};
    case Found::Foreign: return problem(Error::PathAlreadyExists, Cause::OtherOwner, loader_path);
    case Found::OwnFile:
    case Found::Nothing: return replace_loader(*path, loader_path, image);
  }
  return {};
}

std::expected<void, Problem> check_runs_programs(std::string_view path) {
  auto sys = SysPath::from(path);
  if (!sys) return problem(sys.error(), Cause::SlotTooShort, path);
  struct statvfs fs;
  if (::statvfs(sys->c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0)
    return problem(Error::AccessDenied, Cause::NoExec, path);
  return {};
}

} // namespace mendro
