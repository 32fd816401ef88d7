/*
 * Reads a launcher file as data, without running it: the whole file into memory, then its item
 * index, its metadata and, where present, its update settings. Each step needs the one before, and
 * the first that fails ends the inspection with words that follow on from a subject the caller
 * supplies ("it cannot be read").
 */
#include "maintenance/update/new_launcher.hpp"

#include "core/fs.hpp"
#include "format/item_index.hpp"
#include "metadata/metadata.hpp"

namespace mendro::update {

namespace {

// A launcher is tens of megabytes; no release makes one of gigabytes.
constexpr std::size_t kMaxLauncher = std::size_t(4) << 30;

// The views returned are of string literals, so they need no owner. Problems without a case of
// their own count as damage.
std::string_view index_words(ItemIndexError::Problem problem) {
  using enum ItemIndexError::Problem;
  switch (problem) {
    case NotElf:
    case TruncatedHeader: return "it is not an executable";
    case NotALauncher: return "it is not an executable of a machine launchers run on";
    case NoIndex:
    case ForeignIndex: return "it carries no items that this launcher reads, so it is no launcher of this packer";
    default: return "its items are damaged or cut short";
  }
}

} // namespace

std::expected<NewLauncher, std::string> inspect_new_launcher(const std::string& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected("it cannot be read: " + system_text(fd.error()));
  auto bytes = read_whole_file(fd->get(), kMaxLauncher);
  if (!bytes) return std::unexpected("it cannot be read: " + system_text(bytes.error()));
  auto found = read_launcher_items(*bytes);
  if (!found) return std::unexpected(std::string(index_words(found.error().problem)));
  const EmbeddedResources& items = found->items;
  auto metadata = parse_metadata(items.metadata_text);
  if (!metadata) return std::unexpected(std::string("its metadata does not read"));
  // The application's name is copied because bytes goes away on return; target stays a view of the
  // targets' table.
  NewLauncher launcher{.application = std::string(items.application_name),
                       .version = metadata->app_version,
                       .target = found->target->name,
                       .settings = std::nullopt};
  // Missing settings are no error and leave nullopt; settings that are there but do not parse
  // refuse the file.
  if (items.update_settings) {
    auto settings = read_update_settings(*items.update_settings);
    if (!settings) return std::unexpected(std::string("its update settings do not read"));
    launcher.settings = std::move(*settings);
  }
  return launcher;
}

} // namespace mendro::update
