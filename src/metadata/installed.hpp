// The metadata file that marks a complete installation and says what it holds.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/file_beside.hpp"
#include "metadata/metadata.hpp"
#include "metadata/version.hpp"

namespace mendro {

inline constexpr std::size_t kMetadataFileLimit = 1'000'000'000;

struct InstalledRelease {
  ReleaseMetadata metadata;
  AppVersion version;
};

// Why an installation's metadata file does not serve, so that the installation is passed over.
struct PassedOver {
  enum class Reason { NotOpened, NotParsed, BadAppVersion } reason;
  Error parse_error = Error::Unexpected; // NotParsed: what the metadata reader said
  std::string metadata_path;
};

// What load_installed_metadata found: the release, or why it is passed over.
struct InstalledLookup {
  std::optional<InstalledRelease> release;
  std::optional<PassedOver> passed_over; // set exactly when release is not
};

// A metadata text whose parse is at hand: the running release's, which its installation's file
// holds byte for byte.
struct KnownMetadata {
  std::string_view text;
  const ReleaseMetadata* metadata = nullptr;
};

// Reads an installation's metadata file; prints nothing. An error only when the file opens but
// cannot be read (IsDir, FileTooBig, ...). A file holding KNOWN's text is not parsed again.
Result<InstalledLookup> load_installed_metadata(const std::string& metadata_path, const KnownMetadata& known = {});
// The same with the file opened relative to the directory open at DIR_FD: RELATIVE is the end of
// METADATA_PATH below that directory.
Result<InstalledLookup> load_installed_metadata_at(int dir_fd, const std::string& metadata_path, const char* relative,
                                                   const KnownMetadata& known = {});

// Writes the metadata file so that it appears complete or not at all: the text goes into a
// temporary file beside it, named by TEMP, which is then renamed onto metadata_path.
Result<> write_installed_metadata(std::string_view metadata_path, TempNames temp, std::string_view text);

} // namespace mendro
