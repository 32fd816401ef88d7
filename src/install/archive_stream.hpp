// The archive's entries written as files while its bytes arrive, a decoded block at a time: the
// walk of the archive reader, taken piecewise, with a record's data written as it comes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "format/interpreter_slot.hpp"

namespace mendro {

class ArchiveStreamWriter {
public:
  // ARCHIVE_SIZE is the whole archive's; an executable whose interpreter slot names DEFAULT_LOADER
  // names LOADER_PATH instead when the two differ.
  ArchiveStreamWriter(std::string_view install_path, std::uint64_t archive_size, std::string_view default_loader,
                      std::string_view loader_path);

  // The archive's next bytes. Errors as the reader and the writing of one entry report them:
  // BadHeader, CorruptedData, BadPathName, NotDir for an entry that is also another's parent, and
  // the file system's. Nothing more is written after an error.
  Result<> take(std::string_view bytes);
  // Every byte taken: the walk must have ended where the archive does.
  Result<> finish();

private:
  enum class Field : std::uint8_t { Magic, PathLength, Path, DataLength, Data, Mode, End };

  Result<> step(std::string_view& bytes);
  Result<> begin_entry(std::optional<std::uint64_t> mode);
  Result<> write_data(std::string_view piece);
  Result<> write_through(std::string_view piece);
  Result<> end_entry(std::uint64_t mode);

  std::string install_path_;
  std::uint64_t size_;
  std::uint64_t stop_; // where the records end and the closing magic begins
  std::string_view default_loader_, loader_path_;
  mode_t umask_;

  Field field_ = Field::Magic;
  std::uint64_t at_ = 0;      // bytes of the archive taken
  std::string pending_;       // a field's bytes gathered across pieces
  std::uint64_t wanted_ = 0;  // of the current field
  std::uint64_t data_left_ = 0;
  std::string path_;
  Fd file_;
  bool mode_pending_ = false; // created before its mode was known
  bool patch_slot_ = false; // an executable whose head is gathered before it is written
  std::string head_;
  std::optional<InterpreterSlot> slot_; // still to be written
  std::string slot_bytes_;
  std::uint64_t written_ = 0; // of the current file
  std::uint64_t data_size_ = 0;
};

} // namespace mendro
