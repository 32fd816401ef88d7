// The packer's errors: a message (one line or several) that a failing step returns and main prints
// once, each line with the tool's prefix.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mendro::pack {

struct PackError {
  std::string message;
};

template <typename T = void>
using PackResult = std::expected<T, PackError>;

inline std::unexpected<PackError> pack_fail(std::string message) {
  return std::unexpected(PackError{std::move(message)});
}

// "PATH: what went wrong", the form every file-related message takes.
inline std::unexpected<PackError> file_fail(const std::string& path, const std::string& what) {
  return pack_fail(path + ": " + what);
}

// Where a core call's failure becomes the packer's: "PATH: WHAT: " and the system's text for it.
inline std::unexpected<PackError> file_fail(const std::string& path, std::string_view what, const Error& error) {
  return file_fail(path, std::string(what) + ": " + system_text(error));
}

} // namespace mendro::pack
