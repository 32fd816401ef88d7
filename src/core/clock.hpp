// The time of day and pauses, from the system's clocks.
#pragma once

#include <cstdint>
#include <optional>

namespace mendro {

// The wall clock in whole seconds since the epoch; nullopt when the system cannot tell.
std::optional<std::int64_t> wall_clock_seconds();

// Sleeps for MILLISECONDS; an interruption ends the pause early.
void pause_milliseconds(unsigned milliseconds);

} // namespace mendro
