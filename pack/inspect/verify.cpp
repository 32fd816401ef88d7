/*
 * Runs a series of checks over one launcher, all reporting to a single Problems whose count is the
 * result. A launcher that does not open or a payload that does not decode ends the run, since what
 * follows needs the items or the archive; other problems leave the later checks to run, so one run
 * shows as many as it can. The check of required entries joins two results: the versions come from
 * the metadata, the paths from the archive scan.
 */
#include "pack/inspect/verify.hpp"

#include <lzma.h>

#include <algorithm>
#include <optional>

#include "core/sha256.hpp"
#include "format/loader_path.hpp"
#include "format/magics.hpp"
#include "format/stream_rules.hpp"
#include "format/release_files.hpp"
#include "format/update_settings.hpp"
#include "metadata/metadata.hpp"
#include "pack/compress/decode_back.hpp"
#include "pack/elf/carried_loader.hpp"
#include "pack/elf/needed_libraries.hpp"
#include "pack/inspect/archive_scan.hpp"
#include "pack/inspect/launcher_image.hpp"
#include "pack/output/diagnostics.hpp"
#include "pack/output/progress.hpp"

namespace mendro::pack {

namespace {

// Prints each problem as it is added, so messages appear in the order of the checks. It refers to
// the launcher's name without owning it, so the options must outlive it.
struct Problems {
  const std::string& launcher;
  std::size_t count = 0;
  void add(const std::string& what) {
    print_error(launcher + ": " + what);
    ++count;
  }
};

void check_loader(const EmbeddedResources& items, Problems& problems) {
  if (mendro::check_payload_rules(items.loader_xz) != DecodeCode::Ok) {
    problems.add("the loader's XZ stream breaks the rules the launcher decodes it by");
    return;
  }
  auto image = decode_payload(items.loader_xz);
  if (!image) return problems.add("the loader image: " + image.error().message);
  // A wrong size ends the check of the loader, whereas an image that is not ELF is reported and
  // still compared with its path.
  if (image->size() != items.loader_size)
    return problems.add("the loader image decodes to " + std::to_string(image->size()) + " bytes, loader_size says " +
                        std::to_string(items.loader_size));
  if (!is_elf(*image)) problems.add("the loader image is not an ELF file");
  // The path is derived from the digest of the decoded image, so a loader replaced without its
  // path, or the reverse, shows up here.
  const std::string expected = loader_path::for_digest(sha256_hex(*image));
  if (items.loader_path != expected)
    problems.add("loader_path \"" + std::string(items.loader_path) + "\" is not the one of the loader image, " +
                 expected);
}

// The launcher's own reader judges the metadata; the record, when it reads.
std::optional<ReleaseMetadata> check_metadata(const EmbeddedResources& items, Problems& problems) {
  auto metadata = parse_metadata(items.metadata_text);
  if (!metadata) {
    problems.add("the metadata text is not a JSON object the launcher reads (" +
                 std::string(error_name(metadata.error())) + ")");
    // Without metadata the versions are unknown, and run_verify then skips the check of required
    // entries.
    return std::nullopt;
  }
  if (metadata->app_name != items.application_name)
    problems.add("the metadata's app_name \"" + metadata->app_name + "\" differs from application_name \"" +
                 std::string(items.application_name) + "\"");
  // A differing app_name does not hold the record back, as its versions still serve to name the
  // required files.
  return std::move(*metadata);
}

// The update settings, when there are any, read as the launcher reads them before it updates.
void check_update_settings(const EmbeddedResources& items, Problems& problems) {
  if (!items.update_settings) return;
  auto settings = read_update_settings(*items.update_settings);
  if (!settings)
    problems.add("the update settings are not ones the launcher reads (" +
                 std::string(error_name(settings.error().error)) +
                 (settings.error().member.empty() ? "" : " in " + settings.error().member) + ")");
}

void check_required_entries(const ArchiveScan& scan, const ReleaseMetadata& metadata, Problems& problems) {
  for (const auto& path : release_files::required(metadata.app_version, metadata.erts_version)) {
    // Paths are compared byte for byte as stored, so "./a" does not stand for "a".
    bool present = std::ranges::any_of(scan.entries, [&](const ScannedEntry& e) { return e.path == path; });
    if (!present) problems.add("the archive has no " + quoted_path(path) + ", which the launcher starts from");
  }
}

// Every library an ELF file needs resolves as the loader will resolve it on the target: the
// packer's own check.
void check_needed_libraries(const ArchiveScan& scan, Problems& problems) {
  LibraryCheck libraries;
  // Every entry is noted before any is resolved, because a library may be stored after the file
  // that needs it.
  for (const auto& entry : scan.entries) libraries.note(std::string(entry.path), std::string(entry.path), entry.data);
  const auto missing = libraries.missing(ReleaseFileSet(entry_paths(scan)));
  for (const auto& one : missing)
    problems.add(missing_library_line(one) + ", which the target does not have; " +
                 (one.gnu_c_library ? kGnuLibraryAdvice : kMissingLibraryAdvice));
}

} // namespace

std::size_t run_verify(const VerifyOptions& options) {
  Problems problems{.launcher = options.launcher};
  auto image = LauncherImage::open(options.launcher);
  if (!image) {
    print_error(image.error().message);
    // The message from open already names the launcher, so it is printed directly; Problems would
    // put the name in front again. The 1 counts this error line.
    return 1;
  }
  const EmbeddedResources& items = image->items();
  check_loader(items, problems);
  const auto metadata = check_metadata(items, problems);
  check_update_settings(items, problems);

  // The stated size only scales the progress here; whether it is true is checked once the archive
  // is decoded.
  ProgressReport progress(progress_style_for_stderr(options.quiet), "verifying", items.payload_size);
  auto archive =
      decode_payload(items.payload_xz, [&](std::uint64_t done) { progress.update(done); });
  if (!archive) {
    // The progress report is finished before the problem is printed, so that the two do not mix on
    // the terminal.
    progress.finish();
    problems.add(archive.error().message);
    return problems.count;
  }
  progress.finish();
  // A wrong size is only reported: the digest and the entries are still checked on the bytes that
  // were decoded.
  if (archive->size() != items.payload_size)
    problems.add("the payload decodes to " + std::to_string(archive->size()) + " bytes, payload_size says " +
                 std::to_string(items.payload_size));
  // An installation tells the builds of one version apart by this digest alone.
  if (const std::string digest = sha256_hex(*archive); items.payload_digest != digest)
    problems.add("payload_digest \"" + std::string(items.payload_digest) + "\" is not the one of the archive, " +
                 digest);
  // The scan's entries point into the decoded archive, which therefore has to live as long as the
  // checks below.
  const ArchiveScan scan = scan_archive(*archive);
  for (const auto& problem : scan.problems) problems.add(problem);
  // Entries missing behind a broken record are that record's problem, not more of their own.
  if (metadata && scan.walked_to_the_end) check_required_entries(scan, *metadata, problems);
  check_needed_libraries(scan, problems);

  // Quiet holds back the OK line but no problem; the caller can still tell success by the count of
  // 0.
  if (problems.count == 0 && !options.quiet)
    print_info(options.launcher + ": OK: " + std::to_string(scan.entries.size()) + " entries, " +
               std::to_string(archive->size()) + " bytes from " + std::to_string(items.payload_xz.size()) +
               " compressed, loader " + std::to_string(items.loader_size) + " bytes from " +
               std::to_string(items.loader_xz.size()));
  return problems.count;
}

} // namespace mendro::pack
