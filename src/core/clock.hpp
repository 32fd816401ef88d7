// The time of day and pauses, from the system's clocks.
#pragma once

#include <cstdint>
#include <optional>

namespace mendro {

// The wall clock in whole seconds since the epoch; nullopt when the system cannot tell.
std::optional<std::int64_t> wall_clock_seconds();

// Milliseconds of a clock that only goes forward, from an arbitrary start: for measuring spans.
std::int64_t monotonic_milliseconds();

// Sleeps for MILLISECONDS; an interruption ends the pause early.
void pause_milliseconds(unsigned milliseconds);

} // namespace mendro
