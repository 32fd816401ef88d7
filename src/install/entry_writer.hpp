// The archive's entries written as files below the staging directory while its bytes arrive: each
// record the parser reports is created, its data written as it comes, and an executable's interpreter
// slot pointed at the loader this installation uses.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "format/archive.hpp"
#include "format/interpreter_slot.hpp"

namespace mendro {

class EntryWriter {
public:
  // An executable whose interpreter slot names DEFAULT_LOADER names LOADER_PATH instead when the
  // two differ.
  EntryWriter(std::string_view install_path, std::string_view default_loader, std::string_view loader_path);

  // A record begins: its file is created, with MODE when it is known already. NotDir for an entry
  // that is also another's parent, and the file system's errors.
  Result<> start(std::string_view path, std::uint64_t size, std::optional<std::uint64_t> mode);
  // The next piece of its data.
  Result<> data(std::string_view piece);
  // The record ends: the file gets MODE if it was created without it.
  Result<> end(std::uint64_t mode);

private:
  Result<> write_through(std::string_view piece);

  std::string install_path_;
  std::string_view default_loader_, loader_path_;
  std::uint32_t umask_;

  Fd file_;
  std::uint64_t size_ = 0;    // of the current file
  std::uint64_t written_ = 0; // of it
  bool mode_pending_ = false; // created before its mode was known
  bool gather_head_ = false;  // an executable's head gathered before it is written
  std::string head_;
  std::optional<InterpreterSlot> slot_; // still to be written
  std::string slot_bytes_;
};

// BYTES, the archive's next ones, taken by ARCHIVE, each record it reports written by FILES. The
// first error, the parser's or the writing's, ends it; nothing more is to be written after one.
Result<> write_entries(ArchiveParser& archive, EntryWriter& files, std::string_view bytes);

} // namespace mendro
