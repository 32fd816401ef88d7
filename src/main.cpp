// The launcher's entry: the only place that knows where the embedded items live. They are
// defined by the resources object that the packer assembles and links beside this file.
#include <atomic>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/anonymous_memory.hpp"
#include "driver.hpp"
#include "format/embedded_items.h"

extern "C" {
#define MENDRO_DECLARE_BYTES(name)                                                                                     \
  extern const char mendro_##name[];                                                                                   \
  extern const std::uint64_t mendro_##name##_size;
#define MENDRO_DECLARE_QUAD(name) extern const std::uint64_t mendro_##name;
// An optional item's symbols are there only in a launcher that carries it; elsewhere their
// addresses are null.
#define MENDRO_DECLARE_OPTIONAL(name)                                                                                  \
  [[gnu::weak]] extern const char mendro_##name[];                                                                     \
  [[gnu::weak]] extern const std::uint64_t mendro_##name##_size;
MENDRO_EMBEDDED_ITEMS(MENDRO_DECLARE_BYTES, MENDRO_DECLARE_QUAD, MENDRO_DECLARE_OPTIONAL)
}

// Replaces the C++ library's default handler for an exception nobody catches, which prints the
// exception's type through a demangler: a sixth of the launcher's code for a case that is a fault
// anyway. The process still ends by SIGABRT, as with the default.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx

// The launcher's own allocations come from one region mapped at the first of them, so that a
// warm run asks the system for memory once: the C library's allocator maps a fresh page for each
// size it serves, and reads it before it writes it, two page faults each. Nothing in the region is
// given back; what does not fit (the unpacking of a first run, the decoder's buffers) goes to the
// C library as before. A sanitized build keeps the sanitizer's allocator.
#ifndef __SANITIZE_ADDRESS__
namespace {
constexpr std::size_t kRegionSize = 64 * 1024;
std::atomic<std::size_t> region_used{0}; // the unpacking allocates from several threads

char* region() {
  static char* const start = mendro::map_anonymous_memory(kRegionSize);
  return start;
}

bool in_region(const void* p) {
  const char* start = region();
  return start && static_cast<const char*>(p) >= start && static_cast<const char*>(p) < start + kRegionSize;
}
} // namespace

// The C++ library's own allocation of thrown exceptions comes with an emergency pool for when
// malloc fails, which it takes from malloc (72 KiB) before main: the C library's allocator starts
// up (three system calls) and three pages are faulted in on every run. These replace that part
// of the library with the same layout (a 128-byte header before the thrown object, 112 bytes for a
// dependent exception) and a small reserve of their own, enough for the one bad_alloc the
// launcher throws when memory runs out; the library's part is then not linked at all.
namespace {
constexpr std::size_t kExceptionHeader = 128;
constexpr std::size_t kDependentException = 112;
alignas(16) char exception_reserve[4 * 256];
std::atomic<std::size_t> reserve_used{0};

void* exception_storage(std::size_t size) {
  if (void* p = std::malloc(size)) return p;
  const std::size_t rounded = (size + 15) & ~std::size_t(15);
  const std::size_t at = reserve_used.fetch_add(rounded, std::memory_order_relaxed);
  if (at <= sizeof exception_reserve - rounded) return exception_reserve + at;
  std::terminate();
}

void release_exception_storage(void* p) {
  const char* c = static_cast<const char*>(p);
  if (c < exception_reserve || c >= exception_reserve + sizeof exception_reserve) std::free(p);
}
} // namespace

namespace __cxxabiv1 {
extern "C" {
void* __cxa_allocate_exception(std::size_t thrown_size) noexcept {
  char* header = static_cast<char*>(exception_storage(thrown_size + kExceptionHeader));
  std::memset(header, 0, kExceptionHeader);
  return header + kExceptionHeader;
}
void __cxa_free_exception(void* thrown) noexcept {
  release_exception_storage(static_cast<char*>(thrown) - kExceptionHeader);
}
__cxa_dependent_exception* __cxa_allocate_dependent_exception() noexcept {
  void* p = exception_storage(kDependentException);
  std::memset(p, 0, kDependentException);
  return static_cast<__cxa_dependent_exception*>(p);
}
void __cxa_free_dependent_exception(__cxa_dependent_exception* p) noexcept { release_exception_storage(p); }
}
} // namespace __cxxabiv1

void* operator new(std::size_t size) {
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  if (char* start = region(); start && size <= kRegionSize) {
    const std::size_t rounded = (size + kAlign - 1) & ~(kAlign - 1);
    const std::size_t at = region_used.fetch_add(rounded, std::memory_order_relaxed);
    if (at <= kRegionSize - rounded) return start + at;
  }
  for (;;) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
void operator delete(void* p) noexcept {
  if (!in_region(p)) std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#endif

int main(int argc, char** argv, char** envp) {
  const mendro::EmbeddedResources resources{
#define MENDRO_BYTES_ITEM(name) .name = {mendro_##name, mendro_##name##_size},
#define MENDRO_QUAD_ITEM(name) .name = mendro_##name,
#define MENDRO_OPTIONAL_ITEM(name)                                                                                     \
  .name = &mendro_##name##_size != nullptr                                                                             \
              ? std::optional<std::string_view>(std::string_view(mendro_##name, mendro_##name##_size))                 \
              : std::nullopt,
      MENDRO_EMBEDDED_ITEMS(MENDRO_BYTES_ITEM, MENDRO_QUAD_ITEM, MENDRO_OPTIONAL_ITEM)};
  return mendro::run_launcher(argc, argv, envp, resources);
}
