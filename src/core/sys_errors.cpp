#include "core/sys_errors.hpp"

#include <cerrno>

namespace mendro::sys_errors {

using enum Error;

Error open(int code) {
  switch (code) {
    case EPERM: return PermissionDenied;
    case ENOENT: return FileNotFound;
    case ESRCH: return ProcessNotFound;
    case ENXIO:
    case ENODEV: return NoDevice;
    case EAGAIN: return WouldBlock;
    case ENOMEM: return SystemResources;
    case EACCES: return AccessDenied;
    case EBUSY: return DeviceBusy;
    case EEXIST: return PathAlreadyExists;
    case ENOTDIR: return NotDir;
    case EISDIR: return IsDir;
    case EINVAL: return BadPathName;
    case ENFILE: return SystemFdQuotaExceeded;
    case EMFILE: return ProcessFdQuotaExceeded;
    case ETXTBSY: return FileBusy;
    case EFBIG:
    case EOVERFLOW: return FileTooBig;
    case ENOSPC: return NoSpaceLeft;
    case ENAMETOOLONG: return NameTooLong;
    case ELOOP: return SymLinkLoop;
    case EOPNOTSUPP: return FileLocksNotSupported;
    default: return Unexpected;
  }
}

Error read(int code) {
  switch (code) {
    case ESRCH: return ProcessNotFound;
    case EIO: return InputOutput;
    case EBADF: return NotOpenForReading;
    case EAGAIN: return WouldBlock;
    case ENOMEM:
    case ENOBUFS: return SystemResources;
    case EISDIR: return IsDir;
    case ECONNRESET: return ConnectionResetByPeer;
    case ENOTCONN: return SocketNotConnected;
    case ETIMEDOUT: return ConnectionTimedOut;
    case ECANCELED: return Canceled;
    default: return Unexpected;
  }
}

Error write(int code) {
  switch (code) {
    case EPERM: return PermissionDenied;
    case ESRCH: return ProcessNotFound;
    case EIO: return InputOutput;
    case ENXIO: return NoDevice;
    case EBADF: return NotOpenForWriting;
    case EAGAIN: return WouldBlock;
    case EACCES: return AccessDenied;
    case EBUSY: return DeviceBusy;
    case EINVAL: return InvalidArgument;
    case EFBIG: return FileTooBig;
    case ENOSPC: return NoSpaceLeft;
    case EPIPE: return BrokenPipe;
    case EMSGSIZE: return MessageTooBig;
    case ECONNRESET: return ConnectionResetByPeer;
    case EDQUOT: return DiskQuota;
    default: return Unexpected;
  }
}

Error mkdir(int code) {
  switch (code) {
    case EACCES: return AccessDenied;
    case EPERM: return PermissionDenied;
    case EDQUOT: return DiskQuota;
    case EEXIST: return PathAlreadyExists;
    case ELOOP: return SymLinkLoop;
    case EMLINK: return LinkQuotaExceeded;
    case ENAMETOOLONG: return NameTooLong;
    case ENOENT: return FileNotFound;
    case ENOMEM: return SystemResources;
    case ENOSPC: return NoSpaceLeft;
    case ENOTDIR: return NotDir;
    case EROFS: return ReadOnlyFileSystem;
    default: return Unexpected;
  }
}

Error access(int code) {
  switch (code) {
    case EACCES: return AccessDenied;
    case EPERM: return PermissionDenied;
    case EROFS: return ReadOnlyFileSystem;
    case ELOOP: return SymLinkLoop;
    case ETXTBSY: return FileBusy;
    case ENAMETOOLONG: return NameTooLong;
    case EIO: return InputOutput;
    case ENOMEM: return SystemResources;
    default: return Unexpected;
  }
}

Error readlink(int code) {
  switch (code) {
    case ENOENT: return FileNotFound;
    case EIO: return FileSystem;
    case ENOMEM: return SystemResources;
    case EACCES: return AccessDenied;
    case ENOTDIR: return NotDir;
    case ELOOP: return SymLinkLoop;
    case ENAMETOOLONG: return NameTooLong;
    case EINVAL: return NotLink;
    default: return Unexpected;
  }
}

Error exec(int code) {
  switch (code) {
    case EPERM: return PermissionDenied;
    case ENOENT: return FileNotFound;
    case EIO:
    case ELOOP: return FileSystem;
    case E2BIG:
    case ENOMEM: return SystemResources;
    case ENOEXEC:
    case EINVAL:
    case ELIBBAD: return InvalidExe;
    case EACCES: return AccessDenied;
    case ENOTDIR: return NotDir;
    case EISDIR: return IsDir;
    case ENFILE: return SystemFdQuotaExceeded;
    case EMFILE: return ProcessFdQuotaExceeded;
    case ETXTBSY: return FileBusy;
    case ENAMETOOLONG: return NameTooLong;
    default: return Unexpected;
  }
}

Error unlink(int code) {
  switch (code) {
    case EACCES: return AccessDenied;
    case EPERM: return PermissionDenied;
    case EBUSY: return FileBusy;
    case ENOENT: return FileNotFound;
    case EISDIR: return IsDir;
    case ENOTDIR: return NotDir;
    case ELOOP: return SymLinkLoop;
    case ENAMETOOLONG: return NameTooLong;
    case ENOMEM: return SystemResources;
    case EROFS: return ReadOnlyFileSystem;
    case ENOTEMPTY:
    case EEXIST: return DirNotEmpty;
    case EIO: return InputOutput;
    default: return Unexpected;
  }
}

Error fchmod(int code) {
  switch (code) {
    case EPERM: return PermissionDenied;
    case ENOENT: return FileNotFound;
    case EIO: return InputOutput;
    case ENOMEM: return SystemResources;
    case EACCES: return AccessDenied;
    case EROFS: return ReadOnlyFileSystem;
    case ELOOP: return SymLinkLoop;
    default: return Unexpected;
  }
}

Error listing(int code) {
  switch (code) {
    case EACCES: return AccessDenied;
    default: return Unexpected;
  }
}

Error rename(int code) {
  switch (code) {
    case EACCES: return AccessDenied;
    case EPERM: return PermissionDenied;
    case EBUSY: return FileBusy;
    case EDQUOT: return DiskQuota;
    case EISDIR: return IsDir;
    case ELOOP: return SymLinkLoop;
    case EMLINK: return LinkQuotaExceeded;
    case ENAMETOOLONG: return NameTooLong;
    case ENOENT: return FileNotFound;
    case ENOTDIR: return NotDir;
    case ENOMEM: return SystemResources;
    case ENOSPC: return NoSpaceLeft;
    case EEXIST:
    case ENOTEMPTY: return PathAlreadyExists;
    case EROFS: return ReadOnlyFileSystem;
    case EXDEV: return NotSameFileSystem;
    case EIO: return InputOutput;
    default: return Unexpected;
  }
}

Error sync(int code) {
  switch (code) {
    case EIO: return InputOutput;
    case ENOSPC: return NoSpaceLeft;
    case EDQUOT: return DiskQuota;
    case EROFS:
    case EINVAL: return ReadOnlyFileSystem;
    default: return Unexpected;
  }
}

} // namespace mendro::sys_errors
