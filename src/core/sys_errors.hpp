// How a system call's error code becomes an error name. Each kind of operation knows its own set
// of codes: most take the name the code has everywhere, a few have a name of their own there, and
// a code the operation does not know is Unexpected.
#pragma once
#include <cstdint>

#include "core/error.hpp"

namespace mendro {

enum class SysOp : std::uint8_t {
  Open,     // open, create
  Read,     // read
  Write,    // write
  Mkdir,    // directory creation
  Access,   // existence test
  Readlink, // reading a symbolic link
  Exec,     // program execution
  Unlink,   // unlink and directory removal
  Fchmod,   // permission change on a descriptor
  Listing,  // reading directory entries
  Rename,   // renaming into place
  Sync,     // flushing data to the disk
};

Error sys_error_name(SysOp op, int code);

} // namespace mendro
