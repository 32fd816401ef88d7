// Numbers for names nobody can guess, and bytes for keys.
#pragma once
#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace mendro {

// From the kernel's random source, or, when that cannot answer at once, from the clock, the
// process and the stack.
std::uint64_t unguessable_number();

// Fills OUT from the kernel's random source, waiting until it is seeded: for keys and salts, where
// no fallback will do.
Result<> fill_random_bytes(std::span<unsigned char> out);

} // namespace mendro
