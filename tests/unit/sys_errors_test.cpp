#include "core/sys_errors.hpp"

#include <cerrno>
#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace mendro {
namespace {

using enum Error;

struct OperationNames {
  SysOp op;
  std::map<int, Error> names; // every code the operation knows; any other is Unexpected
};

// The names every operation gives, code by code: what the messages show and the tests of the
// failing system calls expect.
// clang-format off
const std::vector<OperationNames> kExpected = {
    {SysOp::Open, {{EPERM, PermissionDenied}, {ENOENT, FileNotFound}, {ESRCH, ProcessNotFound}, {ENXIO, NoDevice},
        {EAGAIN, WouldBlock}, {ENOMEM, SystemResources}, {EACCES, AccessDenied}, {EBUSY, DeviceBusy},
        {EEXIST, PathAlreadyExists}, {ENODEV, NoDevice}, {ENOTDIR, NotDir}, {EISDIR, IsDir}, {EINVAL, BadPathName},
        {ENFILE, SystemFdQuotaExceeded}, {EMFILE, ProcessFdQuotaExceeded}, {ETXTBSY, FileBusy}, {EFBIG, FileTooBig},
        {ENOSPC, NoSpaceLeft}, {ENAMETOOLONG, NameTooLong}, {ELOOP, SymLinkLoop}, {EOVERFLOW, FileTooBig},
        {EOPNOTSUPP, FileLocksNotSupported}}},
    {SysOp::Read, {{ESRCH, ProcessNotFound}, {EIO, InputOutput}, {EBADF, NotOpenForReading}, {EAGAIN, WouldBlock},
        {ENOMEM, SystemResources}, {EISDIR, IsDir}, {ECONNRESET, ConnectionResetByPeer}, {ENOBUFS, SystemResources},
        {ENOTCONN, SocketNotConnected}, {ETIMEDOUT, ConnectionTimedOut}, {ECANCELED, Canceled}}},
    {SysOp::Write, {{EPERM, PermissionDenied}, {ESRCH, ProcessNotFound}, {EIO, InputOutput}, {ENXIO, NoDevice},
        {EBADF, NotOpenForWriting}, {EAGAIN, WouldBlock}, {EACCES, AccessDenied}, {EBUSY, DeviceBusy},
        {EINVAL, InvalidArgument}, {EFBIG, FileTooBig}, {ENOSPC, NoSpaceLeft}, {EPIPE, BrokenPipe},
        {EMSGSIZE, MessageTooBig}, {ECONNRESET, ConnectionResetByPeer}, {EDQUOT, DiskQuota}}},
    {SysOp::Mkdir, {{EPERM, PermissionDenied}, {ENOENT, FileNotFound}, {ENOMEM, SystemResources},
        {EACCES, AccessDenied}, {EEXIST, PathAlreadyExists}, {ENOTDIR, NotDir}, {ENOSPC, NoSpaceLeft},
        {EROFS, ReadOnlyFileSystem}, {EMLINK, LinkQuotaExceeded}, {ENAMETOOLONG, NameTooLong}, {ELOOP, SymLinkLoop},
        {EDQUOT, DiskQuota}}},
    {SysOp::Access, {{EPERM, PermissionDenied}, {EIO, InputOutput}, {ENOMEM, SystemResources},
        {EACCES, AccessDenied}, {ETXTBSY, FileBusy}, {EROFS, ReadOnlyFileSystem}, {ENAMETOOLONG, NameTooLong},
        {ELOOP, SymLinkLoop}}},
    {SysOp::Readlink, {{ENOENT, FileNotFound}, {EIO, FileSystem}, {ENOMEM, SystemResources}, {EACCES, AccessDenied},
        {ENOTDIR, NotDir}, {EINVAL, NotLink}, {ENAMETOOLONG, NameTooLong}, {ELOOP, SymLinkLoop}}},
    {SysOp::Exec, {{EPERM, PermissionDenied}, {ENOENT, FileNotFound}, {EIO, FileSystem}, {E2BIG, SystemResources},
        {ENOEXEC, InvalidExe}, {ENOMEM, SystemResources}, {EACCES, AccessDenied}, {ENOTDIR, NotDir}, {EISDIR, IsDir},
        {EINVAL, InvalidExe}, {ENFILE, SystemFdQuotaExceeded}, {EMFILE, ProcessFdQuotaExceeded}, {ETXTBSY, FileBusy},
        {ENAMETOOLONG, NameTooLong}, {ELOOP, FileSystem}, {ELIBBAD, InvalidExe}}},
    {SysOp::Unlink, {{EPERM, PermissionDenied}, {ENOENT, FileNotFound}, {EIO, InputOutput},
        {ENOMEM, SystemResources}, {EACCES, AccessDenied}, {EBUSY, FileBusy}, {EEXIST, DirNotEmpty},
        {ENOTDIR, NotDir}, {EISDIR, IsDir}, {EROFS, ReadOnlyFileSystem}, {ENAMETOOLONG, NameTooLong},
        {ENOTEMPTY, DirNotEmpty}, {ELOOP, SymLinkLoop}}},
    {SysOp::Fchmod, {{EPERM, PermissionDenied}, {ENOENT, FileNotFound}, {EIO, InputOutput},
        {ENOMEM, SystemResources}, {EACCES, AccessDenied}, {EROFS, ReadOnlyFileSystem}, {ELOOP, SymLinkLoop}}},
    {SysOp::Listing, {{EACCES, AccessDenied}}},
    {SysOp::Rename, {{EPERM, PermissionDenied}, {ENOENT, FileNotFound}, {EIO, InputOutput},
        {ENOMEM, SystemResources}, {EACCES, AccessDenied}, {EBUSY, FileBusy}, {EEXIST, PathAlreadyExists},
        {EXDEV, NotSameFileSystem}, {ENOTDIR, NotDir}, {EISDIR, IsDir}, {ENOSPC, NoSpaceLeft},
        {EROFS, ReadOnlyFileSystem}, {EMLINK, LinkQuotaExceeded}, {ENAMETOOLONG, NameTooLong},
        {ENOTEMPTY, PathAlreadyExists}, {ELOOP, SymLinkLoop}, {EDQUOT, DiskQuota}}},
    {SysOp::Sync, {{EIO, InputOutput}, {EINVAL, ReadOnlyFileSystem}, {ENOSPC, NoSpaceLeft},
        {EROFS, ReadOnlyFileSystem}, {EDQUOT, DiskQuota}}},
};
// clang-format on

TEST(SysErrorNames, EveryOperationNamesEveryCodeAsBefore) {
  for (const auto& [op, names] : kExpected) {
    for (int code = 0; code < 4096; ++code) {
      auto it = names.find(code);
      const Error expected = it == names.end() ? Unexpected : it->second;
      EXPECT_EQ(sys_error_name(op, code), expected)
          << "operation " << int(op) << ", code " << code << ": " << error_name(sys_error_name(op, code));
    }
  }
}

} // namespace
} // namespace mendro
