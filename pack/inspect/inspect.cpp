/*
 * Prints what a launcher carries as lines of a label and a value, and decodes the payload only
 * when the entry list is asked for. The list takes two passes over the entries: the first notes
 * every file for the library check, the second prints, because where a library is found depends on
 * the whole release. Problems in the archive do not stop the listing; the first of them becomes
 * the error returned after it.
 */
#include "pack/inspect/inspect.hpp"

#include <cinttypes>
#include <cstdio>

#include "core/try.hpp"
#include "format/embedded_items.h"
#include "format/update_settings.hpp"
#include "pack/compress/decode_back.hpp"
#include "pack/elf/needed_libraries.hpp"
#include "pack/inspect/archive_scan.hpp"
#include "pack/inspect/launcher_image.hpp"
#include "pack/output/diagnostics.hpp"

namespace mendro::pack {

namespace {

// Labels are padded to 18 columns and a space, so values line up in column 20. The length goes
// along as the precision because a view need not end in a null byte.
void field(const char* name, std::string_view value) {
  print_result(formatted("%-18s %.*s\n", name, int(value.size()), value.data()));
}

std::string located(const LauncherImage& image, std::string_view item) {
  return std::to_string(item.size()) + " bytes at file offset " + std::to_string(image.offset_of(item));
}

// " (33.3%)": the compressed size against the decoded one.
std::string ratio(std::string_view xz, std::uint64_t decoded) {
  // An empty decoded item has no ratio; the division would give infinity or no number.
  if (decoded == 0) return "";
  return formatted(" (%.1f%%)", 100.0 * double(xz.size()) / double(decoded));
}

// Under an ELF file's entry, each library it needs and where the loader will find it on the
// target, as the library check loads it.
void list_needed_libraries(const ScannedEntry& entry, const LibraryResolution& resolution) {
  const auto libraries = resolution.by_file.find(std::string(entry.path));
  // Files the library check passed over, such as scripts, are not in the map and get no lines.
  if (libraries == resolution.by_file.end()) return;
  for (const auto& library : libraries->second) {
    const std::string where = library.found == NeededLibrary::Found::Loader      ? "the launcher's loader"
                              : library.found == NeededLibrary::Found::InRelease ? library.where
                                                                                 : "not found: " + library.where;
    // The 21 blanks are the width of an entry line before its path (7 for the mode, 12 for the
    // size, two spaces), so libraries start under the path.
    print_result(formatted("%21s%s => %s\n", "", library.name.c_str(), where.c_str()));
  }
}

// The update settings, when the launcher carries them: one line each for the URL and channel, one
// for each key with its id; settings that do not read as they are, with why.
void show_update_settings(const char* label, std::optional<std::string_view> item) {
  if (!item) return;
  auto settings = read_update_settings(*item);
  // Settings that do not read are shown with the reason and do not make inspect fail.
  if (!settings) {
    const ReadError& error = settings.error();
    field(label, std::string(*item) + " (does not read: " + std::string(error_name(error.error)) +
                     (error.member.empty() ? "" : " in " + error.member) + ")");
    return;
  }
  field("update_url:", settings->url);
  field("update_channel:", settings->channel);
  for (const auto& key : settings->keys)
    field("update_key:", minisign::public_key_line(key) + " (key id " + minisign::key_id_text(key.id) + ")");
}

} // namespace

PackResult<> run_inspect(const InspectOptions& options) {
  auto image = MENDRO_TRY(LauncherImage::open(options.launcher));
  const EmbeddedResources& items = image.items();

  field("launcher:", options.launcher + " (" + std::to_string(image.file_size()) + " bytes)");
  field("target:", image.target());
// Each macro prints one kind of item, and the item list chooses among them by kind. An optional
// item's name is pasted into a function name, so update_settings calls show_update_settings; a new
// optional item in the list does not compile until such a function exists here.
#define MENDRO_SHOW_TEXT(label, name) field(label, items.name);
#define MENDRO_SHOW_NUMBER(label, name) field(label, std::to_string(items.name));
#define MENDRO_SHOW_PACKED(label, name, size) field(label, located(image, items.name) + ratio(items.name, items.size));
#define MENDRO_SHOW_OPTIONAL(label, name) show_##name(label, items.name);
  MENDRO_EMBEDDED_ITEMS_SHOWN(MENDRO_SHOW_TEXT, MENDRO_SHOW_NUMBER, MENDRO_SHOW_PACKED, MENDRO_SHOW_OPTIONAL)
#undef MENDRO_SHOW_TEXT
#undef MENDRO_SHOW_NUMBER
#undef MENDRO_SHOW_PACKED
#undef MENDRO_SHOW_OPTIONAL
  if (!options.list) return {};

  // The decoded archive must stay alive to the end of the function, since the scan's paths and
  // data point into it.
  auto archive = decode_payload(items.payload_xz);
  if (!archive) return file_fail(options.launcher, archive.error().message);
  const ArchiveScan scan = scan_archive(*archive);
  print_result(formatted("entries:           %zu\n", scan.entries.size()));
  LibraryCheck check;
  for (const auto& entry : scan.entries) check.note(std::string(entry.path), std::string(entry.path), entry.data);
  const LibraryResolution resolution = check.resolve(ReleaseFileSet(entry_paths(scan)));
  for (const auto& entry : scan.entries) {
    // The mode is printed in octal, zero-filled to seven digits: 0755 appears as 0000755.
    print_result(formatted("%07" PRIo64 " %12" PRIu64 " %.*s\n", entry.mode, entry.size, int(entry.path.size()),
                           entry.path.data()));
    list_needed_libraries(entry, resolution);
  }
  if (!scan.problems.empty())
    return file_fail(options.launcher, scan.problems.front() + " (mendro-pack verify lists every problem)");
  return {};
}

} // namespace mendro::pack
