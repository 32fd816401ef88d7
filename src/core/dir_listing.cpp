/*
 * Hands out directory entries one at a time from a buffer that getdents64 refills. A call walks
 * the records between pos_ and len_, goes back to the system only when the two meet, and fills the
 * single entry_ that the caller gets a pointer to. The name is not copied but points into the
 * buffer, so a refill overwrites it.
 */
#include "core/dir_listing.hpp"

#include <dirent.h>

#include <cerrno>
#include <unistd.h>

#include "core/error.hpp"
#include "core/retry.hpp"

namespace mendro {

static_assert(alignof(dirent64) <= kListingAlignment);

namespace {

DirEntry entry_of(const dirent64& entry) {
  // DT_UNKNOWN gives Other with kind_known false; a type the switch does not list is also Other,
  // but known.
  DirEntry listed{.name = entry.d_name, .kind = FileKind::Other, .kind_known = entry.d_type != DT_UNKNOWN};
  switch (entry.d_type) {
    case DT_REG: listed.kind = FileKind::Regular; break;
    case DT_DIR: listed.kind = FileKind::Directory; break;
    case DT_LNK: listed.kind = FileKind::Link; break;
    case DT_CHR: listed.kind = FileKind::CharDevice; break;
    case DT_BLK: listed.kind = FileKind::BlockDevice; break;
    case DT_FIFO: listed.kind = FileKind::Fifo; break;
    case DT_SOCK: listed.kind = FileKind::Socket; break;
    default: break;
  }
  return listed;
}

} // namespace

Result<const DirEntry*> DirListing::next() {
  for (;;) {
    if (pos_ >= len_) {
      ssize_t n = retry_interrupted(
          [&] { return ::getdents64(dir_.get(), reinterpret_cast<dirent64*>(buffer_.data()), buffer_.size()); });
      // A directory removed while it is listed (by another launcher's sweep) holds nothing more.
      if (n < 0 && errno == ENOENT) return nullptr;
      if (n < 0) return sys_fail(SysOp::Listing, errno);
      if (n == 0) return nullptr;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + pos_);
    // Records differ in length, so each tells its own step. Stepping before the dot test keeps a
    // skipped entry from being read again.
    pos_ += entry->d_reclen;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry_ = entry_of(*entry);
    return &entry_;
  }
}

} // namespace mendro
