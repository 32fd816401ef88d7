#include "metadata/installed.hpp"

#include <span>

#include "core/fs.hpp"
#include "core/try.hpp"

namespace mendro {

namespace {

// A metadata file is a few hundred bytes: read with one call into this much, a longer one read on.
// Kept small, on the stack, so that the cleanup reaches no deeper into it than the run's earlier
// steps did: each new page of stack is a page fault.
constexpr std::size_t kMetadataReadAhead = 1536;

// Not inlined: both loaders share it, and the cleanup would hold a copy per call.
[[gnu::noinline]] Result<InstalledLookup> load_opened(Result<Fd> file, const std::string& metadata_path,
                                                      const KnownMetadata& known) {
  auto passed_over = [&](PassedOver::Reason reason, Error parse_error = Error::Unexpected) {
    return InstalledLookup{.release = {}, .passed_over = PassedOver{reason, parse_error, metadata_path}};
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
  return InstalledLookup{.release = InstalledRelease{.metadata = std::move(*metadata), .version = std::move(*version)},
                         .passed_over = {}};
}

} // namespace

Result<InstalledLookup> load_installed_metadata(const std::string& metadata_path, const KnownMetadata& known) {
  return load_opened(open_for_reading(metadata_path), metadata_path, known);
}

Result<InstalledLookup> load_installed_metadata_at(int dir_fd, const std::string& metadata_path, const char* relative,
                                                   const KnownMetadata& known) {
  // Refused by the length of the whole path, as a path given to the system would be.
  if (metadata_path.size() > kMaxSysPath) return load_opened(fail(Error::NameTooLong), metadata_path, known);
  return load_opened(open_for_reading_at(dir_fd, relative), metadata_path, known);
}

Result<> write_installed_metadata(std::string_view metadata_path, TempNames temp, std::string_view text) {
  auto target = MENDRO_TRY(SysPath::from(metadata_path));
  // A run killed between creating its temporary file and renaming it leaves that file behind. The
  // next run that writes the metadata file (under the same unpacking lock) removes such leftovers,
  // so that the installation ends up holding the release and its metadata file and nothing else.
  // The rename is what makes the file visible; its data has to reach the disk first, or a crash
  // could leave a complete-looking but empty marker that no later run would repair.
  return replace_beside(target, temp, text,
                                {.mode = 0666,
                                 .exact_mode = std::nullopt,
                                 .leftovers = FileBeside::Leftovers::All,
                                 .euid = 0,
                                 .sync = true,
                                 .locked = false});
}

} // namespace mendro
