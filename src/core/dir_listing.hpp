// Reading a directory's entries in batches.
#pragma once
#include <dirent.h>

#include <cstddef>
#include <span>
#include <utility>

#include "core/fd.hpp"
#include "core/error.hpp"

namespace mendro {

// The entries of an open directory other than "." and "..", read in batches into the caller's
// buffer, which must be aligned for dirent64. Errors by the listing table.
class DirListing {
public:
  explicit DirListing(std::span<char> buffer, Fd dir = Fd()) : buffer_(buffer), dir_(std::move(dir)) {}
  void reset(Fd dir = Fd()) {
    dir_ = std::move(dir);
    pos_ = len_ = 0;
  }
  int fd() const { return dir_.get(); }
  // The next entry, or nullptr at the end.
  Result<const dirent64*> next();

private:
  std::span<char> buffer_;
  Fd dir_;
  std::size_t pos_ = 0, len_ = 0;
};

// Whether the listing reports ENTRY as a directory: a link, even to a directory, is not one.
inline bool listed_as_directory(const dirent64& entry) { return entry.d_type == DT_DIR; }

} // namespace mendro
