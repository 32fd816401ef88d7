#include "core/sys_errors.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace mendro {
namespace {

using enum Error;

// What callers rely on: the names an operation gives a code its own way, the common names the
// launcher decides by, and Unexpected for a code the operation does not list.
TEST(SysErrorNames, EachOperationsOwnNamesAndUnexpectedForTheRest) {
  const struct {
    SysOp op;
    int code;
    Error name;
  } cases[] = {
      // Names of the operation's own.
      {SysOp::Open, EINVAL, BadPathName},
      {SysOp::Read, EBADF, NotOpenForReading},
      {SysOp::Write, EBADF, NotOpenForWriting},
      {SysOp::Readlink, EINVAL, NotLink},
      {SysOp::Readlink, EIO, FileSystem},
      {SysOp::Exec, EINVAL, InvalidExe},
      {SysOp::Exec, ELOOP, FileSystem},
      {SysOp::Unlink, EBUSY, FileBusy},
      {SysOp::Unlink, EEXIST, DirNotEmpty},
      {SysOp::Rename, ENOTEMPTY, PathAlreadyExists},
      {SysOp::Sync, EINVAL, ReadOnlyFileSystem},
      // The names other codes have everywhere, where the launcher decides by them.
      {SysOp::Open, ENOENT, FileNotFound},
      {SysOp::Open, EEXIST, PathAlreadyExists},
      {SysOp::Open, ENOTDIR, NotDir},
      {SysOp::Mkdir, EACCES, AccessDenied},
      {SysOp::Mkdir, EROFS, ReadOnlyFileSystem},
      {SysOp::Unlink, ENOTEMPTY, DirNotEmpty},
      {SysOp::Write, ENOSPC, NoSpaceLeft},
      {SysOp::Write, EDQUOT, DiskQuota},
      {SysOp::Listing, EACCES, AccessDenied},
      // Codes the operation does not list, though others do.
      {SysOp::Listing, ENOENT, Unexpected},
      {SysOp::Read, EACCES, Unexpected},
      {SysOp::Mkdir, EINVAL, Unexpected},
      {SysOp::Sync, EBADF, Unexpected},
      {SysOp::Open, 0, Unexpected},
      {SysOp::Open, 4095, Unexpected},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sys_error_name(c.op, c.code), c.name) << "operation " << int(c.op) << ", code " << c.code;
}

// A failure no system call made keeps its name; one that a call made takes its table's.
TEST(SysErrorNames, NamedFailuresKeepTheirName) {
  EXPECT_EQ(SysError::named(FileTooBig).name(), FileTooBig);
  EXPECT_EQ(SysError::named(FileTooBig).code, 0);
  EXPECT_EQ(SysError::of(SysOp::Open, ENAMETOOLONG).name(), NameTooLong);
}

} // namespace
} // namespace mendro
