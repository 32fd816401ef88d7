// The embedded items as one record, whatever holds their bytes: views into the launcher's own
// read-only data (EmbeddedResources), or the packer's strings before it links them; an optional
// item is nullopt where the launcher does not carry it. The members have no default values of
// their own, so that a designated initializer that forgets one does not compile (the build makes
// missing-field-initializers an error); value-initialize ({}) for an empty record.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "format/embedded_items.h"

namespace mendro {

template <typename Bytes>
struct EmbeddedItemsOf {
#define MENDRO_BYTES_MEMBER(name) Bytes name;
#define MENDRO_QUAD_MEMBER(name) std::uint64_t name;
#define MENDRO_OPTIONAL_MEMBER(name) std::optional<Bytes> name;
  MENDRO_EMBEDDED_ITEMS(MENDRO_BYTES_MEMBER, MENDRO_QUAD_MEMBER, MENDRO_OPTIONAL_MEMBER)
#undef MENDRO_BYTES_MEMBER
#undef MENDRO_QUAD_MEMBER
#undef MENDRO_OPTIONAL_MEMBER
};

namespace embedded_detail {
#define MENDRO_ITEM_NAME(name) std::string_view(#name),
#define MENDRO_SHOWN_NAME(label, name, ...) std::string_view(#name),
inline constexpr std::array kItemNames{MENDRO_EMBEDDED_ITEMS(MENDRO_ITEM_NAME, MENDRO_ITEM_NAME, MENDRO_ITEM_NAME)};
inline constexpr std::array kShownNames{
    MENDRO_EMBEDDED_ITEMS_SHOWN(MENDRO_SHOWN_NAME, MENDRO_SHOWN_NAME, MENDRO_SHOWN_NAME, MENDRO_SHOWN_NAME)};
#undef MENDRO_ITEM_NAME
#undef MENDRO_SHOWN_NAME
constexpr bool shows_every_item_once() {
  if (kItemNames.size() != kShownNames.size()) return false;
  return std::ranges::all_of(kItemNames,
                             [](std::string_view name) { return std::ranges::count(kShownNames, name) == 1; });
}
static_assert(shows_every_item_once(), "MENDRO_EMBEDDED_ITEMS_SHOWN must name every embedded item once");
} // namespace embedded_detail

// What the launcher carries, read in place and never copied as a whole.
using EmbeddedResources = EmbeddedItemsOf<std::string_view>;

} // namespace mendro
