// The launcher's entry: the only place that knows where the embedded items live. They are
// defined by the resources object that the packer assembles and links beside this file.
#include <cstdint>
#include <cstdlib>

#include "driver.hpp"
#include "format/embedded_items.h"

extern "C" {
#define MENDRO_DECLARE_BYTES(name)                                                                                     \
  extern const char mendro_##name[];                                                                                   \
  extern const std::uint64_t mendro_##name##_size;
#define MENDRO_DECLARE_QUAD(name) extern const std::uint64_t mendro_##name;
MENDRO_EMBEDDED_ITEMS(MENDRO_DECLARE_BYTES, MENDRO_DECLARE_QUAD)
}

// Replaces the C++ library's default handler for an exception nobody catches, which prints the
// exception's type through a demangler: a sixth of the launcher's code for a case that is a fault
// anyway. The process still ends by SIGABRT, as with the default.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx

int main(int argc, char** argv, char** envp) {
  const mendro::EmbeddedResources resources{
#define MENDRO_BYTES_ITEM(name) .name = {mendro_##name, mendro_##name##_size},
#define MENDRO_QUAD_ITEM(name) .name = mendro_##name,
      MENDRO_EMBEDDED_ITEMS(MENDRO_BYTES_ITEM, MENDRO_QUAD_ITEM)};
  return mendro::run_launcher(argc, argv, envp, resources);
}
