// The embedded items as one record, whatever holds their bytes: views into the launcher's own
// read-only data (EmbeddedResources), or the packer's strings before it links them.
#pragma once
#include <cstdint>
#include <string_view>

#include "format/embedded_items.h"

namespace mendro {

template <typename Bytes>
struct EmbeddedItemsOf {
#define MENDRO_BYTES_MEMBER(name) Bytes name{};
#define MENDRO_QUAD_MEMBER(name) std::uint64_t name = 0;
  MENDRO_EMBEDDED_ITEMS(MENDRO_BYTES_MEMBER, MENDRO_QUAD_MEMBER)
#undef MENDRO_BYTES_MEMBER
#undef MENDRO_QUAD_MEMBER
};

// What the launcher carries, read in place and never copied as a whole.
using EmbeddedResources = EmbeddedItemsOf<std::string_view>;

} // namespace mendro
