#include "core/sys_path.hpp"

#include <climits>

namespace mendro {

static_assert(kMaxNameLength == NAME_MAX && kMaxSysPath + 1 == PATH_MAX);

Result<SysPath> SysPath::from(std::string_view path) {
  if (path.size() > kMaxSysPath) return fail(Error::NameTooLong);
  return SysPath(path);
}

std::string join_path(std::initializer_list<std::string_view> pieces) {
  std::string out;
  std::size_t total = 0;
  for (auto piece : pieces) total += piece.size() + 1;
  out.reserve(total);
  for (auto piece : pieces) {
    if (piece.empty()) continue;
    if (!out.empty()) {
      bool left = out.back() == '/', right = piece.front() == '/';
      // Only one slash is dropped: "a/" and "/b" give "a/b", but "a/" and "//b" give "a//b".
      if (left && right) piece.remove_prefix(1);
      else if (!left && !right) out.push_back('/');
    }
    out.append(piece);
  }
  return out;
}

} // namespace mendro
