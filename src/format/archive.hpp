// The release archive: "TREVZ", then records of (u64 path length, path, u64 data length, data,
// u64 mode), then "TREVZ". All integers little-endian, no padding. Writer and reader live together.
// The reader ends the walk by position alone: the last five bytes are not compared with the magic.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mendro {

inline constexpr std::string_view kArchiveMagic = "TREVZ";

struct ArchiveEntry {
  std::string_view path;
  std::string_view data;
  std::uint64_t mode = 0;
};

class ArchiveReader {
public:
  // Returns the next entry, nullopt at the end, or an error for a record that runs past the
  // end of the archive (CorruptedData) or names an unsafe path (BadPathName).
  Result<std::optional<ArchiveEntry>> next_entry();
  // The next record as stored, its path not yet judged: nullopt at the end, CorruptedData for a
  // record that runs past the end. verify walks on past an unsafe path to report them all.
  Result<std::optional<ArchiveEntry>> next_record();
  // Where the next record starts.
  std::uint64_t offset() const { return cursor_; }

private:
  friend Result<ArchiveReader> open_archive(std::string_view archive);
  explicit ArchiveReader(std::string_view archive) : archive_(archive), cursor_(kArchiveMagic.size()) {}
  std::string_view archive_;
  std::uint64_t cursor_;
};

// Fails with BadHeader when the archive does not start with the magic.
Result<ArchiveReader> open_archive(std::string_view archive);

// A path the archive may carry: relative, "/"-separated, no empty, "." or ".." component, no NUL.
bool is_safe_archive_path(std::string_view path);

// Appends records to an archive held in memory.
class ArchiveWriter {
public:
  ArchiveWriter() { bytes_.append(kArchiveMagic); }
  void add(std::string_view path, std::string_view data, std::uint64_t mode);
  // Closes the archive and hands over its bytes.
  std::string finish() &&;

private:
  std::string bytes_;
};

} // namespace mendro
