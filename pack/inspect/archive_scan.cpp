/*
 * Walks the archive record by record, gathering the entries and a line of text for each problem
 * met. Paths are read as stored, so an unsafe or repeated one is reported and still listed. The
 * entries are views, so the archive's bytes must outlive the scan; entry_paths makes copies.
 */
#include "pack/inspect/archive_scan.hpp"

#include <cstdio>
#include <unordered_map>

#include "format/archive.hpp"

namespace mendro::pack {

std::string quoted_path(std::string_view path) {
  std::string text = "\"";
  // The byte is taken as unsigned so that those from 0x80 up do not compare below 0x20 where char
  // is signed; UTF-8 text thus passes unchanged, while a newline becomes \x0a.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text += char(c);
    }
  }
  return text + "\"";
}

// A lone magic would both start and end the archive, so the test of the end also asks for room for
// two.
ArchiveScan scan_archive(std::string_view archive) {
  ArchiveScan scan;
  auto reader = open_archive(archive, ArchivePaths::AsStored);
  if (!reader) {
    scan.problems.push_back("the archive does not start with the magic \"" + std::string(kArchiveMagic) + "\"");
    return scan;
  }
  // The launcher does not look at the end magic; a writer must still put it there.
  if (archive.size() < 2 * kArchiveMagic.size() || !archive.ends_with(kArchiveMagic))
    scan.problems.push_back("the archive does not end with the magic \"" + std::string(kArchiveMagic) + "\"");

  std::unordered_map<std::string_view, std::uint64_t> first_offset;
  scan.walked_to_the_end = true;
  for (;;) {
    // Taken before the read, which moves the reader on; messages need the place where the record
    // starts.
    const std::uint64_t offset = reader->offset();
    auto record = reader->next_entry();
    if (!record) {
      scan.problems.push_back("record at offset " + std::to_string(offset) +
                              " runs past the end of the archive; nothing after it can be read");
      scan.walked_to_the_end = false;
      break;
    }
    if (!*record) break;
    const ArchiveEntry& entry = **record;
    scan.entries.push_back(
        {.path = entry.path, .size = entry.data.size(), .mode = entry.mode, .offset = offset, .data = entry.data});
    const std::string where = "record at offset " + std::to_string(offset) + ": ";
    if (!is_safe_archive_path(entry.path)) scan.problems.push_back(where + "unsafe path " + quoted_path(entry.path));
    // emplace keeps the offset already stored, so of copies at 100, 300 and 500 the last two are
    // both reported as first at 100.
    if (auto [first, fresh] = first_offset.emplace(entry.path, offset); !fresh)
      scan.problems.push_back(where + "duplicate path " + quoted_path(entry.path) + " (first at offset " +
                              std::to_string(first->second) + ")");
  }
  return scan;
}

std::vector<std::string> entry_paths(const ArchiveScan& scan) {
  std::vector<std::string> paths;
  for (const auto& entry : scan.entries) paths.emplace_back(entry.path);
  return paths;
}

} // namespace mendro::pack
