#include "metadata/installed.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <span>

#include "core/dir_listing.hpp"
#include "core/file_beside.hpp"
#include "core/fs.hpp"
#include "core/sys_errors.hpp"
#include "core/try.hpp"

namespace mendro {

namespace {

// A metadata file is a few hundred bytes: read with one call into this much, a longer one read on.
// Kept small, on the stack, so that the cleanup reaches no deeper into it than the run's earlier
// steps did: each new page of stack is a page fault.
constexpr std::size_t kMetadataReadAhead = 1536;

// Not inlined: both loaders share it, and the cleanup would hold a copy per call.
[[gnu::noinline]] Result<InstalledLookup> load_opened(Result<Fd> file, std::string_view install_dir,
                                                      const KnownMetadata& known) {
  InstalledRelease installed;
  installed.metadata_path = join_path({install_dir, kMetadataFileName});
  auto passed_over = [&](PassedOver::Reason reason, Error parse_error = Error::Unexpected) {
    return InstalledLookup{.release = {}, .passed_over = PassedOver{reason, parse_error, installed.metadata_path}};
  };
  if (!file) return passed_over(PassedOver::Reason::NotOpened);
  char buffer[kMetadataReadAhead];
  std::string spill;
  auto bytes = MENDRO_TRY(read_small_file(file->get(), buffer, kMetadataFileLimit, spill));

  auto metadata =
      known.metadata && bytes == known.text ? Result<ReleaseMetadata>(*known.metadata) : parse_metadata(bytes);
  if (!metadata) return passed_over(PassedOver::Reason::NotParsed, metadata.error());
  auto version = parse_app_version(metadata->app_version);
  if (!version) return passed_over(PassedOver::Reason::BadAppVersion);
  installed.install_dir = std::string(install_dir);
  installed.metadata = std::move(*metadata);
  installed.version = std::move(*version);
  return InstalledLookup{.release = std::move(installed), .passed_over = {}};
}

} // namespace

Result<InstalledLookup> load_installed_metadata(std::string_view install_dir, const KnownMetadata& known) {
  return load_opened(open_for_reading(join_path({install_dir, kMetadataFileName})), install_dir, known);
}

Result<InstalledLookup> load_installed_metadata_at(int base_fd, std::string_view base, std::string_view name,
                                                   const KnownMetadata& known) {
  // Refused by the length of the whole path, as a path given to the system would be.
  const std::string install_dir = join_path({base, name});
  const std::string relative = join_path({name, kMetadataFileName});
  Result<Fd> file = fail(Error::NameTooLong);
  if (install_dir.size() + 1 + kMetadataFileName.size() <= kMaxSysPath) {
    int fd = retry_interrupted([&] { return ::openat(base_fd, relative.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); });
    file = fd >= 0 ? Result<Fd>(Fd(fd)) : fail(sys_error_name(SysOp::Open, errno));
  }
  return load_opened(std::move(file), install_dir, known);
}

namespace {

// The temporary file beside metadata_path is "<dir>/.md-<10 random hex digits>": no longer than
// "_metadata.json", so that it fits wherever the metadata path fits.
constexpr std::string_view kTempPrefix = ".md-";
constexpr int kTempDigits = 10;

std::string_view dir_of(std::string_view metadata_path) {
  auto slash = metadata_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : metadata_path.substr(0, slash + 1);
}

} // namespace

Result<> write_installed_metadata(std::string_view metadata_path, std::string_view text) {
  auto target = MENDRO_TRY(SysPath::from(metadata_path));
  std::string prefix(dir_of(metadata_path));
  prefix.append(kTempPrefix);
  // A run killed between creating its temporary file and renaming it leaves that file behind. The
  // next run that writes the metadata file (under the same unpacking lock) removes such leftovers,
  // so that the installation ends up holding the release and its metadata file and nothing else.
  FileBeside::sweep(dir_of(metadata_path).empty() ? "." : dir_of(metadata_path), kTempPrefix, kTempDigits,
                    FileBeside::Leftovers::All);
  auto temp = MENDRO_TRY(FileBeside::create(prefix, kTempDigits, 0666));
  MENDRO_TRYV(write_all(temp.fd(), text));
  // The rename is what makes the file visible; its data has to reach the disk first, or a crash
  // could leave a complete-looking but empty marker that no later run would repair.
  if (retry_interrupted([&] { return ::fdatasync(temp.fd()); }) != 0) return fail(sys_error_name(SysOp::Sync, errno));
  temp.close();
  return temp.rename_onto(target);
}

} // namespace mendro
