// How a system call's error code becomes an error name. Each kind of operation knows its own set
// of codes: most take the name the code has everywhere, a few have a name of their own there, and
// a code the operation does not know is Unexpected.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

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
  Status,   // a path's status, resolution or accessibility
  Spawn,    // starting a program as a child, with its pipe
  Wait,     // waiting for a child to end
  Connect,  // a network connection: its socket and its connect
};

Error sys_error_name(SysOp op, int code);

// A failed file operation as core hands it back: the operation and the system's error code, so that
// a caller can tell the system's own text; the launcher takes the name, which the operation's table
// gives. A failure that is no system call's (a path too long, a file over its limit) holds its name
// and code 0. Nothing converts it to an Error on its own: a caller asks for name().
struct SysError {
  SysOp op = SysOp::Open;
  int code = 0;
  Error plain = Error::Unexpected;

  static SysError of(SysOp op, int code) { return SysError{.op = op, .code = code}; }
  static SysError named(Error name) { return SysError{.op = SysOp::Open, .code = 0, .plain = name}; }
  Error name() const { return code != 0 ? sys_error_name(op, code) : plain; }
};

// The system's own words for a failure: its text for the code, or for a path refused before any
// call the words the system would have used; the error's name for any other failure no call made.
std::string system_text(const SysError& error);

template <typename T = void>
using SysResult = std::expected<T, SysError>;

inline std::unexpected<SysError> sys_fail(SysOp op, int code) { return std::unexpected(SysError::of(op, code)); }
inline std::unexpected<SysError> sys_fail(Error name) { return std::unexpected(SysError::named(name)); }

// The same result with the failure's name, for code that goes on in error names.
template <typename T>
Result<T> by_name(SysResult<T> result) {
  if (!result) return fail(result.error().name());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*result);
}

} // namespace mendro
