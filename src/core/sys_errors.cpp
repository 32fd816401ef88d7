#include "core/error.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

namespace mendro {

namespace {

using enum ErrorName;

// The name a code has wherever an operation knows it without a name of its own.
ErrorName base_name(int code) {
  switch (code) {
    case EPERM: return PermissionDenied;
    case ENOENT: return FileNotFound;
    case ESRCH: return ProcessNotFound;
    case EIO: return InputOutput;
    case ENXIO:
    case ENODEV: return NoDevice;
    case E2BIG:
    case ENOMEM:
    case ENOBUFS: return SystemResources;
    case EAGAIN: return WouldBlock;
    case EACCES: return AccessDenied;
    case EBUSY: return DeviceBusy;
    case EEXIST: return PathAlreadyExists;
    case EXDEV: return NotSameFileSystem;
    case ENOTDIR: return NotDir;
    case EISDIR: return IsDir;
    case EINVAL: return InvalidArgument;
    case ENFILE: return SystemFdQuotaExceeded;
    case EMFILE: return ProcessFdQuotaExceeded;
    case ETXTBSY: return FileBusy;
    case EFBIG:
    case EOVERFLOW: return FileTooBig;
    case ENOSPC: return NoSpaceLeft;
    case EROFS: return ReadOnlyFileSystem;
    case EMLINK: return LinkQuotaExceeded;
    case EPIPE: return BrokenPipe;
    case ENAMETOOLONG: return NameTooLong;
    case ELOOP: return SymLinkLoop;
    case ENOTEMPTY: return DirNotEmpty;
    case ENOEXEC:
    case ELIBBAD: return InvalidExe;
    case EMSGSIZE: return MessageTooBig;
    case EOPNOTSUPP: return FileLocksNotSupported;
    case ECONNRESET: return ConnectionResetByPeer;
    case ENOTCONN: return SocketNotConnected;
    case ETIMEDOUT: return ConnectionTimedOut;
    case EDQUOT: return DiskQuota;
    case ECANCELED: return Canceled;
    default: return Unexpected;
  }
}

// A code an operation knows, with the operation's own name for it when it has one.
struct Known {
  int code;
  std::optional<ErrorName> name = std::nullopt;
};
// The codes each operation knows; a second member is the operation's own name for the code.
// clang-format off
constexpr Known kOpen[] = {{EPERM}, {ENOENT}, {ESRCH}, {ENXIO}, {ENODEV}, {EAGAIN}, {ENOMEM}, {EACCES}, {EBUSY},
    {EEXIST}, {ENOTDIR}, {EISDIR}, {ENFILE}, {EMFILE}, {ETXTBSY}, {EFBIG}, {EOVERFLOW}, {ENOSPC}, {ENAMETOOLONG},
    {ELOOP}, {EOPNOTSUPP}, {EROFS}, {EDQUOT}, {EINVAL, BadPathName}};
constexpr Known kRead[] = {{ESRCH}, {EIO}, {EAGAIN}, {ENOMEM}, {ENOBUFS}, {EISDIR}, {ECONNRESET}, {ENOTCONN},
    {ETIMEDOUT}, {ECANCELED}, {EBADF, NotOpenForReading}};
constexpr Known kWrite[] = {{EPERM}, {ESRCH}, {EIO}, {ENXIO}, {EAGAIN}, {EACCES}, {EBUSY}, {EINVAL}, {EFBIG},
    {ENOSPC}, {EPIPE}, {EMSGSIZE}, {ECONNRESET}, {EDQUOT}, {ETIMEDOUT}, {EBADF, NotOpenForWriting}};
constexpr Known kMkdir[] = {{EACCES}, {EPERM}, {EDQUOT}, {EEXIST}, {ELOOP}, {EMLINK}, {ENAMETOOLONG}, {ENOENT},
    {ENOMEM}, {ENOSPC}, {ENOTDIR}, {EROFS}};
constexpr Known kAccess[] = {{EACCES}, {EPERM}, {ENOENT}, {ENOTDIR}, {EROFS}, {ELOOP}, {ETXTBSY}, {ENAMETOOLONG},
    {EIO}, {ENOMEM}};
constexpr Known kReadlink[] = {{ENOENT}, {ENOMEM}, {EACCES}, {ENOTDIR}, {ELOOP}, {ENAMETOOLONG}, {EIO, FileSystem},
    {EINVAL, NotLink}};
constexpr Known kExec[] = {{EPERM}, {ENOENT}, {E2BIG}, {ENOMEM}, {ENOEXEC}, {ELIBBAD}, {EACCES}, {ENOTDIR}, {EISDIR},
    {ENFILE}, {EMFILE}, {ETXTBSY}, {ENAMETOOLONG}, {EIO, FileSystem}, {ELOOP, FileSystem}, {EINVAL, InvalidExe}};
constexpr Known kUnlink[] = {{EACCES}, {EPERM}, {ENOENT}, {EISDIR}, {ENOTDIR}, {ELOOP}, {ENAMETOOLONG}, {ENOMEM},
    {EROFS}, {ENOTEMPTY}, {EIO}, {EBUSY, FileBusy}, {EEXIST, DirNotEmpty}};
constexpr Known kFchmod[] = {{EPERM}, {ENOENT}, {EIO}, {ENOMEM}, {EACCES}, {EROFS}, {ELOOP}};
constexpr Known kListing[] = {{EACCES}};
constexpr Known kRename[] = {{EACCES}, {EPERM}, {EDQUOT}, {EISDIR}, {ELOOP}, {EMLINK}, {ENAMETOOLONG}, {ENOENT},
    {ENOTDIR}, {ENOMEM}, {ENOSPC}, {EEXIST}, {EROFS}, {EXDEV}, {EIO}, {EBUSY, FileBusy},
    {ENOTEMPTY, PathAlreadyExists}};
constexpr Known kSync[] = {{EIO}, {ENOSPC}, {EDQUOT}, {EROFS}, {EINVAL, ReadOnlyFileSystem}};
constexpr Known kStatus[] = {{EACCES}, {ENOENT}, {ENOTDIR}, {ELOOP}, {ENAMETOOLONG}, {ENOMEM}, {EOVERFLOW}, {EIO},
    {EROFS}, {ETXTBSY}, {EPERM}};
constexpr Known kSpawn[] = {{EAGAIN}, {ENOMEM}, {ENOENT}, {EACCES}, {EPERM}, {ENOEXEC}, {E2BIG}, {ENOTDIR},
    {ELOOP}, {ENAMETOOLONG}, {ETXTBSY}, {EMFILE}, {ENFILE}, {EISDIR}, {EIO, FileSystem}, {EINVAL, InvalidExe}};
constexpr Known kWait[] = {{EINVAL}};
constexpr Known kConnect[] = {{EACCES}, {EPERM}, {EMFILE}, {ENFILE}, {ENOBUFS}, {ENOMEM}, {ETIMEDOUT}, {ECONNRESET},
    {ECONNREFUSED, ConnectionRefused}, {ENETUNREACH, NetworkUnreachable}, {EHOSTUNREACH, NetworkUnreachable},
    {EADDRNOTAVAIL, NetworkUnreachable}, {EAFNOSUPPORT, NetworkUnreachable}};
// clang-format on

std::span<const Known> table(SysOp op) {
  switch (op) {
    case SysOp::None: return {};
    case SysOp::Open: return kOpen;
    case SysOp::Read: return kRead;
    case SysOp::Write: return kWrite;
    case SysOp::Mkdir: return kMkdir;
    case SysOp::Access: return kAccess;
    case SysOp::Readlink: return kReadlink;
    case SysOp::Exec: return kExec;
    case SysOp::Unlink: return kUnlink;
    case SysOp::Fchmod: return kFchmod;
    case SysOp::Listing: return kListing;
    case SysOp::Rename: return kRename;
    case SysOp::Sync: return kSync;
    case SysOp::Status: return kStatus;
    case SysOp::Spawn: return kSpawn;
    case SysOp::Wait: return kWait;
    case SysOp::Connect: return kConnect;
  }
  return {};
}

} // namespace

Error Error::of(SysOp op, int code) {
  Error error(Unexpected);
  error.op = op;
  error.code = code;
  for (const Known& known : table(op))
    if (known.code == code) {
      error.name = known.name.value_or(base_name(code));
      break;
    }
  return error;
}

bool Error::is_missing(bool on_the_way) const {
  if (code != 0) return code == ENOENT || (on_the_way && code == ENOTDIR);
  return name == FileNotFound || (on_the_way && name == NotDir);
}

std::string system_text(const Error& error) {
  if (error.code != 0) return std::strerror(error.code);
  if (error == Error::NameTooLong) return std::strerror(ENAMETOOLONG);
  return std::string(error_name(error));
}

} // namespace mendro
