// The release archive: "TREVZ", then records of (u64 path length, path, u64 data length, data,
// u64 mode), then "TREVZ". All integers little-endian, no padding. The writer, and the one parser
// that every reader goes through: the launcher's unpacking, verify, inspect and the block plan.
// The walk ends by position alone: the last five bytes are not compared with the magic.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mendro {

inline constexpr std::string_view kArchiveMagic = "TREVZ";

// A path the archive may carry: relative, "/"-separated, no empty, "." or ".." component, no NUL.
bool is_safe_archive_path(std::string_view path);

// What the parser does with a record's path.
enum class ArchivePaths : std::uint8_t {
  Checked,  // an unsafe path ends the walk with BadPathName, before its record starts
  AsStored, // every path is reported as stored: verify walks on past an unsafe one to report them all
};

// One step of the walk through the bytes given so far.
struct ArchiveEvent {
  enum class Kind : std::uint8_t {
    NeedBytes, // every byte given is taken: the walk goes on with the next ones
    Start,     // a record begins: its path and data size, and its mode when the bytes given hold it
    Data,      // the next piece of the record's data, never empty
    End,       // the record ends: its mode
    Done,      // no record follows; what is left is the closing magic
  };
  Kind kind = Kind::NeedBytes;
  std::string_view path;             // Start: into the bytes given, or the parser's own copy until the next step
  std::uint64_t size = 0;            // Start: of the data
  std::optional<std::uint64_t> mode; // End, and Start when known already
  std::string_view data;             // Data: into the bytes given
};

// Walks an archive of a known size whose bytes arrive in pieces of any size. Every length is
// checked against what is left before the closing magic before it is used, so no record reaches
// past it and nothing is read or gathered beyond the archive. After an error every step fails alike.
class ArchiveParser {
public:
  explicit ArchiveParser(std::uint64_t archive_size, ArchivePaths paths = ArchivePaths::Checked);

  // The next step, taking what it reads from the front of BYTES. BadHeader when the archive does not
  // start with the magic, CorruptedData for a record that runs past the end, BadPathName for an
  // unsafe path (when checked).
  Result<ArchiveEvent> next(std::string_view& bytes);
  // Every byte given: the walk must have ended where the archive does.
  Result<> finish() const;
  // Bytes taken so far: between records, where the next one starts.
  std::uint64_t taken() const { return at_; }

private:
  enum class Field : std::uint8_t { Magic, PathLength, PathAndDataLength, Data, Mode, End };

  // The current field whole, from BYTES or gathered across pieces; nullopt while it is not.
  std::optional<std::string_view> gather(std::string_view& bytes);
  Result<ArchiveEvent> complete(std::string_view value, std::string_view rest);
  void expect(Field field, std::uint64_t size);
  Result<ArchiveEvent> failed(Error error);

  std::uint64_t size_;
  std::uint64_t stop_; // where the records end and the closing magic begins
  ArchivePaths paths_;
  Field field_ = Field::Magic;
  std::uint64_t wanted_; // bytes of the current field
  std::uint64_t at_ = 0; // bytes taken
  std::uint64_t data_left_ = 0;
  std::string pending_;        // a field's bytes gathered across pieces
  bool pending_whole_ = false; // and handed out whole
  std::optional<Error> error_;
};

// One record of an archive held whole in memory: views into it.
struct ArchiveEntry {
  std::string_view path;
  std::string_view data;
  std::uint64_t mode = 0;
};

// The parser over an archive held whole in memory, a record at a time.
class ArchiveReader {
public:
  // The next record, nullopt at the end, or the parser's error.
  Result<std::optional<ArchiveEntry>> next_entry();
  // Where the next record starts.
  std::uint64_t offset() const { return parser_.taken(); }

private:
  friend Result<ArchiveReader> open_archive(std::string_view archive, ArchivePaths paths);
  ArchiveReader(std::string_view archive, ArchivePaths paths) : rest_(archive), parser_(archive.size(), paths) {}
  std::string_view rest_; // not yet taken
  ArchiveParser parser_;
};

// Takes the magic: BadHeader when the archive does not start with it.
Result<ArchiveReader> open_archive(std::string_view archive, ArchivePaths paths = ArchivePaths::Checked);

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
