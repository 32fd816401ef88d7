// A walk over a decoded archive with the launcher's reader that reports every problem it can see
// instead of stopping at the first, for verify and inspect --list.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mendro::pack {

struct ScannedEntry {
  std::string_view path;
  std::uint64_t size = 0;
  std::uint64_t mode = 0;
  std::uint64_t offset = 0; // of the record in the archive
  std::string_view data;
};

struct ArchiveScan {
  std::vector<ScannedEntry> entries; // every record read, in stored order
  std::vector<std::string> problems; // one line each
  bool walked_to_the_end = false;    // false when a bad magic or record stopped the walk
};

ArchiveScan scan_archive(std::string_view archive);

// The paths of SCAN's entries.
std::vector<std::string> entry_paths(const ArchiveScan& scan);

// PATH for a message: quoted, with control bytes and backslashes escaped.
std::string quoted_path(std::string_view path);

} // namespace mendro::pack
