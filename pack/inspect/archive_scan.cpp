#include "pack/inspect/archive_scan.hpp"

#include <cstdio>
#include <optional>
#include <unordered_map>

#include "format/archive.hpp"

namespace mendro::pack {

namespace {

std::uint64_t get_u64(std::string_view bytes, std::uint64_t at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// The record at AT, or nullopt when it does not end by STOP. Each length is compared with what
// is left before anything behind it is read.
std::optional<ScannedEntry> read_record(std::string_view archive, std::uint64_t at, std::uint64_t stop) {
  ScannedEntry entry{.path = {}, .size = 0, .mode = 0, .offset = at};
  if (stop - at < 8) return std::nullopt;
  const std::uint64_t path_length = get_u64(archive, at);
  at += 8;
  if (stop - at < path_length) return std::nullopt;
  entry.path = archive.substr(at, path_length);
  at += path_length;
  if (stop - at < 8) return std::nullopt;
  entry.size = get_u64(archive, at);
  at += 8;
  if (stop - at < entry.size) return std::nullopt;
  at += entry.size;
  if (stop - at < 8) return std::nullopt;
  entry.mode = get_u64(archive, at);
  return entry;
}

} // namespace

std::string quoted_path(std::string_view path) {
  std::string text = "\"";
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

ArchiveScan scan_archive(std::string_view archive) {
  ArchiveScan scan;
  const std::uint64_t magic = kArchiveMagic.size();
  if (!archive.starts_with(kArchiveMagic)) {
    scan.problems.push_back("the archive does not start with the magic \"TREVZ\"");
    return scan;
  }
  if (archive.size() < 2 * magic || !archive.ends_with(kArchiveMagic))
    scan.problems.push_back("the archive does not end with the magic \"TREVZ\"");
  const std::uint64_t stop = archive.size() < 2 * magic ? magic : archive.size() - magic;

  std::unordered_map<std::string_view, std::uint64_t> first_offset;
  scan.walked_to_the_end = true;
  for (std::uint64_t at = magic; at < stop;) {
    auto entry = read_record(archive, at, stop);
    if (!entry) {
      scan.problems.push_back("record at offset " + std::to_string(at) +
                              " runs past the end of the archive; nothing after it can be read");
      scan.walked_to_the_end = false;
      break;
    }
    at += 24 + entry->path.size() + entry->size;
    scan.entries.push_back(*entry);
    const std::string where = "record at offset " + std::to_string(entry->offset) + ": ";
    if (!is_safe_archive_path(entry->path)) scan.problems.push_back(where + "unsafe path " + quoted_path(entry->path));
    if (auto [first, fresh] = first_offset.emplace(entry->path, entry->offset); !fresh)
      scan.problems.push_back(where + "duplicate path " + quoted_path(entry->path) + " (first at offset " +
                              std::to_string(first->second) + ")");
  }
  return scan;
}

} // namespace mendro::pack
