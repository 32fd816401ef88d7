// How system error codes become error names, one table per kind of operation.
#pragma once
#include "core/error.hpp"

namespace mendro::sys_errors {

Error open(int code);     // open, create
Error read(int code);     // read
Error write(int code);    // write
Error mkdir(int code);    // directory creation
Error access(int code);   // existence test
Error readlink(int code); // reading a symbolic link
Error exec(int code);     // program execution
Error unlink(int code);   // unlink and directory removal
Error fchmod(int code);   // permission change on a descriptor
Error listing(int code);  // reading directory entries
Error rename(int code);   // renaming into place
Error sync(int code);     // flushing data to the disk

} // namespace mendro::sys_errors
