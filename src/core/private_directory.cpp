#include "core/private_directory.hpp"

#include <cerrno>
#include <cstdlib>

namespace mendro {

Result<std::string> make_private_directory(std::string pattern) {
  if (::mkdtemp(pattern.data()) == nullptr) return sys_fail(SysOp::Mkdir, errno);
  return pattern;
}

} // namespace mendro
