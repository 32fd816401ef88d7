// One vocabulary of error names for the whole launcher; every failure is one of these. The table
// holds the set of names the format fixes (so names this launcher never produces too) and, at its
// end, those of the update's network connections.
#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

namespace mendro {

// clang-format off
#define MENDRO_ERRORS(X)                                                                              \
  X(OutOfMemory) X(Overflow) X(SharingViolation) X(PathAlreadyExists) X(FileNotFound) X(AccessDenied) \
  X(PipeBusy) X(NoDevice) X(NameTooLong) X(InvalidUtf8) X(InvalidWtf8) X(BadPathName) X(Unexpected)  \
  X(NetworkNotFound) X(ProcessNotFound) X(AntivirusInterference) X(PermissionDenied) X(SymLinkLoop)   \
  X(ProcessFdQuotaExceeded) X(SystemFdQuotaExceeded) X(SystemResources) X(FileTooBig) X(IsDir)        \
  X(NoSpaceLeft) X(NotDir) X(DeviceBusy) X(FileLocksNotSupported) X(FileBusy) X(WouldBlock)           \
  X(InputOutput) X(ReadOnlyFileSystem) X(DiskQuota) X(InvalidArgument) X(BrokenPipe)                  \
  X(OperationAborted) X(NotOpenForWriting) X(LockViolation) X(ConnectionResetByPeer) X(MessageTooBig) \
  X(NotSupported) X(FileSystem) X(NotLink) X(UnrecognizedVolume) X(UnknownName)                       \
  X(EnvironmentVariableNotFound) X(AppDataDirUnavailable) X(LinkQuotaExceeded)                        \
  X(UnsupportedOperation) X(BadFileFlags) X(Interrupted) X(InvalidArguments) X(CorruptedData)         \
  X(OperationNotSupported) X(SwapFile) X(NotSameFileSystem) X(Unseekable) X(WriteFailed)              \
  X(ReadFailed) X(EndOfStream) X(Unimplemented) X(ConnectionTimedOut) X(NotOpenForReading)            \
  X(SocketNotConnected) X(Canceled) X(Streaming) X(StreamTooLong) X(CannotDeleteRootDirectory)        \
  X(ParseError) X(BadHeader) X(InvalidVersion) X(InvalidExe) X(LimitTooBig)                           \
  X(UnsupportedReparsePointType) X(InvalidCharacter) X(UnexpectedToken) X(InvalidNumber)              \
  X(InvalidEnumTag) X(DuplicateField) X(UnknownField) X(MissingField) X(LengthMismatch)               \
  X(SyntaxError) X(UnexpectedEndOfInput) X(BufferUnderrun) X(ValueTooLong) X(DirNotEmpty)             \
  X(DirNotFound) X(ExpectedSecondSurrogateHalf) X(Utf8CannotEncodeSurrogateHalf) X(CodepointTooLarge) \
  X(Timeout) X(MemoryMappingNotSupported) X(LockedMemoryLimitExceeded) X(MappingAlreadyExists)        \
  X(InvalidSyscallParameters) X(UnknownHostName) X(ConnectionRefused) X(NetworkUnreachable)
// clang-format on

enum class Error : std::uint8_t {
#define MENDRO_ENUM(name) name,
  MENDRO_ERRORS(MENDRO_ENUM)
#undef MENDRO_ENUM
};

// The name exactly as printed after "error: ".
std::string_view error_name(Error e);

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected(e); }

} // namespace mendro
