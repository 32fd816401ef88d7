// Reading a directory's entries in batches.
#pragma once
#include <cstddef>
#include <span>
#include <utility>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/path_status.hpp"

namespace mendro {

// The alignment a listing's buffer needs (that of the system's records).
inline constexpr std::size_t kListingAlignment = 8;

// One entry of a listing: its name, NUL-terminated, and its kind where the file system's listing
// tells it (not all do).
struct DirEntry {
  const char* name = nullptr;
  FileKind kind = FileKind::Other;
  bool kind_known = false;
};

// The entries of an open directory other than "." and "..", read in batches into the caller's
// buffer, which must be aligned to kListingAlignment. Errors by the listing table.
class DirListing {
public:
  explicit DirListing(std::span<char> buffer, Fd dir = Fd()) : buffer_(buffer), dir_(std::move(dir)) {}
  void reset(Fd dir = Fd()) {
    dir_ = std::move(dir);
    pos_ = len_ = 0;
  }
  int fd() const { return dir_.get(); }
  // The next entry, or nullptr at the end; valid until the next call.
  Result<const DirEntry*> next();

private:
  std::span<char> buffer_;
  Fd dir_;
  std::size_t pos_ = 0, len_ = 0;
  DirEntry entry_{};
};

// Whether the listing reports ENTRY as a directory: a link, even to a directory, is not one.
inline bool listed_as_directory(const DirEntry& entry) {
  return entry.kind_known && entry.kind == FileKind::Directory;
}

} // namespace mendro
