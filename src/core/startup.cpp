#include "core/startup.hpp"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "core/fs.hpp"

namespace mendro {

namespace {
// The executable this process runs, whatever it is called or wherever it was moved.
constexpr const char* kOwnExecutable = kOwnExecutableLink;

void on_sigpipe(int) {}
} // namespace

Result<std::string> own_executable_path() { return read_link(kOwnExecutable); }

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
  if (::stat(kOwnExecutable, &st) != 0) return true; // no way to tell: the reads will
  return static_cast<std::uint64_t>(st.st_size) >= end;
}

void raise_stack_limit(std::uint64_t wanted) {
  rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? rlim_t(wanted) : std::min(rlim_t(wanted), limit.rlim_max);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    limit.rlim_cur = target;
    (void)setrlimit(RLIMIT_STACK, &limit);
  }
}

void catch_sigpipe() {
  struct sigaction action {};
  action.sa_handler = on_sigpipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  (void)sigaction(SIGPIPE, &action, nullptr);
}

} // namespace mendro
