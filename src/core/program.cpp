#include "core/program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mendro {

SysError execute(const char* program, char* const* argv, char* const* envp) {
  ::execve(program, argv, envp);
  return SysError::of(SysOp::Exec, errno);
}

bool null_device_present() {
  struct stat st;
  return ::stat(kNullDevice, &st) == 0 || errno != ENOENT;
}

bool output_is_terminal() { return ::isatty(1) == 1; }

bool error_output_is_terminal() { return ::isatty(2) == 1; }

} // namespace mendro
