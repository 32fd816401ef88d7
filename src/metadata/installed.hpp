// The "_metadata.json" file that marks a complete installation and says what it holds.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "metadata/metadata.hpp"
#include "metadata/version.hpp"

namespace mendro {

inline constexpr std::string_view kMetadataFileName = "_metadata.json";
inline constexpr std::size_t kMetadataFileLimit = 1'000'000'000;

struct InstalledRelease {
  std::string metadata_path;
  std::string install_dir;
  ReleaseMetadata metadata;
  AppVersion version;
};

// An InstalledRelease; nullopt when the file cannot be opened or does not parse (its lines have
// been printed); or an error when the file cannot be read (IsDir, FileTooBig, ...).
Result<std::optional<InstalledRelease>> load_installed_metadata(std::string_view install_dir);

// Writes the metadata file so that it appears complete or not at all: the text goes into a
// temporary file beside it, which is then renamed onto metadata_path.
Result<> write_installed_metadata(std::string_view metadata_path, std::string_view text);

} // namespace mendro
