#include "core/program.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mendro {

Error execute(const char* program, char* const* argv, char* const* envp) {
  ::execve(program, argv, envp);
  return Error::of(SysOp::Exec, errno);
}

bool null_device_present() {
  struct stat st;
  return ::stat(kNullDevice, &st) == 0 || errno != ENOENT;
}

bool output_is_terminal() { return ::isatty(1) == 1; }

bool error_output_is_terminal() { return ::isatty(2) == 1; }

void detach_from_terminal() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) (void)::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  (void)::setsid();
}

} // namespace mendro
