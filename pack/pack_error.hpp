// The packer's errors: one message line each, printed once by main.
#pragma once
#include <expected>
#include <string>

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

} // namespace mendro::pack
