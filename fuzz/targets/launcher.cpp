// LauncherImage::from_bytes over arbitrary files: what inspect and verify read from a launcher
// before anything is decoded, through its section headers and the item index that the link step
// writes (format/item_index.hpp). Every item it gives must lie inside the file's bytes where
// offset_of says, and the launcher's own readers that verify then runs (the payload rules, the
// metadata reader) must judge the items without reading outside them.
#include <cstdint>
#include <string>

#include "format/embedded_items.h"
#include "format/stream_rules.hpp"
#include "fuzz_check.hpp"
#include "metadata/metadata.hpp"
#include "pack/inspect/launcher_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = mendro::pack::LauncherImage::from_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!image) {
    FUZZ_CHECK(!image.error().message.empty());
    return 0;
  }
  const auto& items = image->items();
  const std::uint64_t file_size = image->file_size();
  FUZZ_CHECK(file_size == size);
#define FUZZ_ITEM_INSIDE(name)                                                                                         \
  FUZZ_CHECK(image->offset_of(items.name) <= file_size &&                                                              \
             items.name.size() <= file_size - image->offset_of(items.name));
#define FUZZ_SKIP(name)
#define FUZZ_OPTIONAL_INSIDE(name)                                                                                     \
  if (items.name) FUZZ_CHECK(image->offset_of(*items.name) <= file_size &&                                             \
                             items.name->size() <= file_size - image->offset_of(*items.name));
  MENDRO_EMBEDDED_ITEMS(FUZZ_ITEM_INSIDE, FUZZ_SKIP, FUZZ_OPTIONAL_INSIDE)
  (void)mendro::check_payload_rules(items.payload_xz);
  (void)mendro::parse_metadata(items.metadata_text);
  return 0;
}
