// The one error value of the launcher and the packer: the name of the failure, from one vocabulary,
// and where a system call failed, which call and the system's error code. Core makes it where the
// call fails; every layer above passes it on whole (the launcher's Failure holds it with the lines
// that go with it, the packer's PackError words it), so nothing is converted on the way.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mendro {

// The names some path of the launcher or the packer can produce: a system call's, by the tables of
// its kind of call (sys_errors.cpp), or one a step gives a failure of its own. A name nothing
// produces has no place here.
// clang-format off
#define MENDRO_ERRORS(X)                                                                                      \
  X(OutOfMemory) X(Overflow) X(PathAlreadyExists) X(FileNotFound) X(AccessDenied) X(NoDevice) X(NameTooLong)  \
  X(BadPathName) X(Unexpected) X(ProcessNotFound) X(PermissionDenied) X(SymLinkLoop)                          \
  X(ProcessFdQuotaExceeded) X(SystemFdQuotaExceeded) X(SystemResources) X(FileTooBig) X(IsDir) X(NoSpaceLeft) \
  X(NotDir) X(DeviceBusy) X(FileLocksNotSupported) X(FileBusy) X(WouldBlock) X(InputOutput)                   \
  X(ReadOnlyFileSystem) X(DiskQuota) X(InvalidArgument) X(BrokenPipe) X(NotOpenForWriting)                    \
  X(ConnectionResetByPeer) X(MessageTooBig) X(FileSystem) X(NotLink) X(AppDataDirUnavailable)                 \
  X(LinkQuotaExceeded) X(CorruptedData) X(NotSameFileSystem) X(WriteFailed) X(ReadFailed) X(EndOfStream)      \
  X(ConnectionTimedOut) X(NotOpenForReading) X(SocketNotConnected) X(Canceled) X(StreamTooLong)               \
  X(CannotDeleteRootDirectory) X(ParseError) X(BadHeader) X(InvalidVersion) X(InvalidExe) X(InvalidCharacter) \
  X(UnexpectedToken) X(InvalidNumber) X(DuplicateField) X(UnknownField) X(MissingField) X(SyntaxError)        \
  X(UnexpectedEndOfInput) X(ValueTooLong) X(DirNotEmpty) X(UnknownHostName) X(ConnectionRefused)              \
  X(NetworkUnreachable)
// clang-format on

enum class ErrorName : std::uint8_t {
// Each name in the list becomes one enumerator, numbered from 0 in list order: OutOfMemory is 0,
// Overflow is 1. error_name uses that number as an index into a table expanded from the same list,
// so an enumerator with a value of its own, or one added outside the list, would break the match.
#define MENDRO_ENUM(name) name,
  // The underlying type is one byte, so the list can hold at most 256 names.
  MENDRO_ERRORS(MENDRO_ENUM)
#undef MENDRO_ENUM
};

// The name exactly as printed after "error: ".
std::string_view error_name(ErrorName name);

// The XZ decoder's result codes: what a payload that does not decode carries besides its name,
// shown in the launcher's decode failure line.
enum class DecodeCode : std::uint32_t {
  Ok = 0,
  OutOfMemory = 3,
  NotXz = 5,
  Unsupported = 6,
  Corrupt = 7,
  BufferFull = 8
};

// The kinds of system call, each with its own table of the codes it knows (sys_errors.cpp).
enum class SysOp : std::uint8_t {
  None,     // no system call: the failure is the name alone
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
  Status,   // a path's status, resolution or accessibility
  Spawn,    // starting a program as a child, with its pipe
  Wait,     // waiting for a child to end
  Connect,  // a network connection: its socket and its connect
};

struct Error {
  // Error::FileNotFound and so on.
#define MENDRO_MEMBER(name) static constexpr ErrorName name = ErrorName::name;
  MENDRO_ERRORS(MENDRO_MEMBER)
#undef MENDRO_MEMBER

  ErrorName name = Unexpected;
  SysOp op = SysOp::None;
  int code = 0; // the system's error code; 0 for a failure no call reported

  constexpr Error() = default;
  constexpr Error(ErrorName n) : name(n) {} // NOLINT: a name alone is an error
  // The failure of a call of kind OP with the system's CODE: the name the operation's table gives it.
  static Error of(SysOp op, int code);

  // Where only the name counts (comparisons, switches, the catalogue).
  constexpr operator ErrorName() const { return name; } // NOLINT

  // Nothing is at the path, or with ON_THE_WAY, something on its way is no directory: as the system
  // said it, whatever name the call's table gives it, or for a failure no call made, by the name.
  bool is_missing(bool on_the_way = false) const;
};

inline std::string_view error_name(const Error& e) { return error_name(e.name); }

// The system's own words for a failure: its text for the code, or for a path refused before any
// call the words the system would have used; the error's name for any other failure no call made.
std::string system_text(const Error& error);

// With the default, Result<> carries no value: "return {};" means success, and a test of the
// result tells success from failure. For another T, "return {};" is also a success, holding a
// value-initialized T.
template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected(e); }
inline std::unexpected<Error> sys_fail(SysOp op, int code) { return std::unexpected(Error::of(op, code)); }

} // namespace mendro
