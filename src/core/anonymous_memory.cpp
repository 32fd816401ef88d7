#include "core/anonymous_memory.hpp"

#include <sys/mman.h>

namespace mendro {

char* map_anonymous_memory(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

} // namespace mendro
