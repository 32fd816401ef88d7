// The stand-in launcher library: the part that reaches the symbols the packer generates.
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "format/embedded_items.h"

// A byte item is two symbols, the bytes and a separate 64-bit length, so it is written by count
// and may contain zero bytes. These are declarations only; the definitions have to come from the
// link.
#define DECLARE_BYTES(name)                                                                                            \
  extern const char mendro_##name[];                                                                                   \
  extern const uint64_t mendro_##name##_size;
#define DECLARE_QUAD(name) extern const uint64_t mendro_##name;
// Weak references let the link succeed when nothing defines the item. Its symbols then have a null
// address, so the address must be tested before the size or bytes are read.
#define DECLARE_OPTIONAL(name)                                                                                         \
  extern const char mendro_##name[] __attribute__((weak));                                                             \
  extern const uint64_t mendro_##name##_size __attribute__((weak));
MENDRO_EMBEDDED_ITEMS(DECLARE_BYTES, DECLARE_QUAD, DECLARE_OPTIONAL)

static int put(const char* bytes, uint64_t size) {
  // Flushing here turns a write error that buffering would hide until exit into status 1. An empty
  // item succeeds, since fwrite then returns 0, which equals size.
  return fwrite(bytes, 1, size, stdout) == size && fflush(stdout) == 0 ? 0 : 1;
}

int stand_in_dump(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* item = argv[1];
  if (strcmp(item, "metadata") == 0) return put(mendro_metadata_text, mendro_metadata_text_size);
  if (strcmp(item, "digest") == 0) return put(mendro_payload_digest, mendro_payload_digest_size);
  if (strcmp(item, "payload") == 0) return put(mendro_payload_xz, mendro_payload_xz_size);
  if (strcmp(item, "loader") == 0) return put(mendro_loader_xz, mendro_loader_xz_size);
  if (strcmp(item, "loader_path") == 0) return put(mendro_loader_path, mendro_loader_path_size);
  if (strcmp(item, "name") == 0) return put(mendro_application_name, mendro_application_name_size);
  // The comparison gives 0 on success and 1 on an output error, matching put. The number is
  // decimal with no newline after it.
  if (strcmp(item, "payload_size") == 0) return printf("%" PRIu64, mendro_payload_size) < 0;
  if (strcmp(item, "loader_size") == 0) return printf("%" PRIu64, mendro_loader_size) < 0;
  // Absent: nothing printed, status 3.
  if (strcmp(item, "update_settings") == 0)
    return &mendro_update_settings_size ? put(mendro_update_settings, mendro_update_settings_size) : 3;
  return 2;
}
