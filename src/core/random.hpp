// Numbers for names nobody can guess.
#pragma once
#include <cstdint>

namespace mendro {

// From the kernel's random source, or, when that cannot answer at once, from the clock, the
// process and the stack.
std::uint64_t unguessable_number();

} // namespace mendro
