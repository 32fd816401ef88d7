// Paths as the system takes them: joined from pieces, refused by their length.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace mendro {

// Longest path handed to the system, not counting its terminating NUL, and longest name of one
// entry of a directory.
inline constexpr std::size_t kMaxSysPath = 4095;
inline constexpr std::size_t kMaxNameLength = 255;

// A path, NUL-terminated, that the system accepts by its length. Sized to the path rather than
// to the longest one: a page of stack per path touched is a page fault per run.
class SysPath {
public:
  // NameTooLong for a path longer than the system takes.
  static Result<SysPath> from(std::string_view path);
  const char* c_str() const { return path_.c_str(); }

private:
  explicit SysPath(std::string_view path) : path_(path) {}
  std::string path_;
};

// Joins pieces with exactly one "/" between neighbours; empty pieces are skipped.
std::string join_path(std::initializer_list<std::string_view> pieces);

} // namespace mendro
