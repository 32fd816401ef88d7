#include "core/dir_listing.hpp"

#include <unistd.h>

#include "core/error.hpp"

namespace mendro {

Result<const dirent64*> DirListing::next() {
  for (;;) {
    if (pos_ >= len_) {
      ssize_t n = retry_interrupted(
          [&] { return ::getdents64(dir_.get(), reinterpret_cast<dirent64*>(buffer_.data()), buffer_.size()); });
      if (n < 0) return sys_fail(SysOp::Listing, errno);
      if (n == 0) return nullptr;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    auto* entry = reinterpret_cast<const dirent64*>(buffer_.data() + pos_);
    pos_ += entry->d_reclen;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return entry;
  }
}

} // namespace mendro
