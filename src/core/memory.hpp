// The memory this process may still take, and letting go of pages it will not read again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace mendro {

// What may still be taken before something stops this process: the least of what its memory
// cgroup leaves (v2 "memory.max", v1 "memory.limit_in_bytes", less what the group uses), what
// RLIMIT_AS leaves of its address space and MemAvailable. Nullopt when none of them is known.
struct MemoryRoom {
  std::uint64_t bytes = 0;
  bool address_space = false; // set when RLIMIT_AS is the least, so that mapped-only bytes count too
};
std::optional<MemoryRoom> memory_room();

// Lets go of the whole pages in [start, start + size) of a mapping that is read only once: their
// contents stay (paged out, not dropped), so this is safe on any memory.
void release_pages(const void* start, std::size_t size);

} // namespace mendro
