// Why one of the update's JSON texts (the embedded update settings, the manifest) did not read: an
// error name and the member at fault.
//   SyntaxError, UnexpectedEndOfInput   not a JSON text
//   StreamTooLong                       longer than its reader takes
//   UnexpectedToken                     a value of the wrong type (or nested too deep)
//   MissingField, DuplicateField        a member that must be there once
//   InvalidCharacter                    a string not of its member's form (a URL, a digest, a key)
//   InvalidVersion                      a version that is not a semantic version
//   InvalidNumber                       a number outside its member's range
//   ValueTooLong                        more elements than the member takes
#pragma once
#include <expected>
#include <string>

#include "core/error.hpp"

namespace mendro {

struct ReadError {
  Error error;
  std::string member; // "targets.x86_64-linux.sha256"; empty for the text as a whole
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_fail(Error error, std::string member = {}) {
  return std::unexpected(ReadError{.error = error, .member = std::move(member)});
}

} // namespace mendro
