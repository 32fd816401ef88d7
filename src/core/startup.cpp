#include "core/startup.hpp"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace mendro {

void ensure_standard_descriptors() {
  // One call tells all three apart: a closed descriptor reports POLLNVAL.
  pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(fds, 3, 0) < 0) return;
  for (const auto& fd : fds) {
    if ((fd.revents & POLLNVAL) == 0) continue;
    // The lowest free number is the closed one; not close-on-exec, so the runtime has it too.
    int opened = ::openat(AT_FDCWD, "/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd.fd) {
      (void)::dup2(opened, fd.fd);
      ::close(opened);
    }
  }
}

bool own_file_complete() {
  const auto* headers = reinterpret_cast<const Elf64_Phdr*>(::getauxval(AT_PHDR));
  const auto count = ::getauxval(AT_PHNUM);
  if (headers == nullptr || count == 0) return true;
  std::uint64_t end = 0;
  for (unsigned long i = 0; i < count; ++i)
    if (headers[i].p_type == PT_LOAD && headers[i].p_offset + headers[i].p_filesz > end)
      end = headers[i].p_offset + headers[i].p_filesz;
  struct stat st;
  if (::stat("/proc/self/exe", &st) != 0) return true; // no way to tell: the reads will
  return static_cast<std::uint64_t>(st.st_size) >= end;
}

} // namespace mendro
