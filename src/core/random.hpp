// Numbers for names nobody can guess.
#pragma once
#include <cstdint>
#include <span>

namespace mendro {

// From the kernel's random source, or, when that cannot answer at once, from the clock, the
// process and the stack.
std::uint64_t unguessable_number();

// OUT filled from the kernel's random source, waiting for it to be ready; false when it cannot.
bool fill_random(std::span<char> out);

} // namespace mendro
