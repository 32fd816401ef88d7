#include "core/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <time.h>
#include <unistd.h>

namespace mendro {

std::uint64_t unguessable_number() {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, GRND_NONBLOCK) == sizeof random) return random;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (std::uint64_t(now.tv_sec) << 32) ^ std::uint64_t(now.tv_nsec) ^ (std::uint64_t(::getpid()) << 20) ^
         (reinterpret_cast<std::uintptr_t>(&now) >> 4);
}

bool fill_random(std::span<char> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace mendro
