// Memory straight from the system, outside any allocator.
#pragma once
#include <cstddef>

namespace mendro {

// SIZE bytes of private, zeroed, readable and writable memory, never given back; null when the
// system has none.
char* map_anonymous_memory(std::size_t size);

} // namespace mendro
