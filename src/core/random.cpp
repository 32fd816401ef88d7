#include "core/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace mendro {

std::uint64_t unguessable_number() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) == sizeof random) return random;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The shifts spread the inputs over the word: seconds start at bit 32, the process id at bit 20,
  // nanoseconds at bit 0.
  return (std::uint64_t(now.tv_sec) << 32) ^ std::uint64_t(now.tv_nsec) ^ (std::uint64_t(::getpid()) << 20) ^
         (reinterpret_cast<std::uintptr_t>(&now) >> 4);
}

Result<> fill_random_bytes(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return sys_fail(SysOp::Read, errno);
    }
    done += std::size_t(got);
  }
  return {};
}

} // namespace mendro
