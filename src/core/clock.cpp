#include "core/clock.hpp"

#include <time.h>

namespace mendro {

std::optional<std::int64_t> wall_clock_seconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  return now.tv_sec;
}

std::int64_t monotonic_milliseconds() {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void pause_milliseconds(unsigned milliseconds) {
  const timespec pause{.tv_sec = milliseconds / 1000, .tv_nsec = static_cast<long>(milliseconds % 1000) * 1'000'000};
  ::nanosleep(&pause, nullptr);
}

} // namespace mendro
