/*
 * Gives up a descriptor by leaving -1 behind, which reset() does not close.
 */
#include "core/fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace mendro {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<> close_file(Fd file) {
  // Released first, or the parameter's destructor would close the number a second time.
  if (::close(file.release()) != 0) return sys_fail(SysOp::Write, errno);
  return {};
}

} // namespace mendro
