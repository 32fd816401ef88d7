#include "pack/inspect/verify.hpp"

#include <lzma.h>

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "pack/inspect/archive_scan.hpp"
#include "pack/output/diagnostics.hpp"
#include "pack/inspect/launcher_image.hpp"
#include "pack/elf/loader_image.hpp"
#include "pack/compress/payload_decode.hpp"
#include "pack/output/progress.hpp"
#include "pack/elf/sha256.hpp"

namespace mendro::pack {

namespace {

struct Problems {
  const std::string& launcher;
  std::size_t count = 0;
  void add(const std::string& what) {
    print_error(launcher + ": " + what);
    ++count;
  }
};

void check_loader(const LauncherItems& items, Problems& problems) {
  if (!items.loader_image.starts_with("\x7f" "ELF")) problems.add("the loader image is not an ELF file");
  auto digest = sha256_hex(items.loader_image);
  if (!digest) {
    problems.add(digest.error().message);
  } else if (items.loader_path != loader_path_for(*digest)) {
    problems.add("loader_path \"" + std::string(items.loader_path) + "\" is not the one of the loader image, " +
                 loader_path_for(*digest));
  }
}

struct MetadataNames {
  std::string app_version, erts_version;
};

// The metadata's names, when it is a JSON object with the members the launcher reads.
std::optional<MetadataNames> check_metadata(const LauncherItems& items, Problems& problems) {
  const auto json = nlohmann::json::parse(items.metadata_text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    problems.add("the metadata text is not a JSON object");
    return std::nullopt;
  }
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    auto member = json.find(key);
    if (member != json.end() && member->is_string()) return member->get<std::string>();
    problems.add(std::string("the metadata has no string member \"") + key + "\"");
    return std::nullopt;
  };
  auto app_name = text_member("app_name");
  auto app_version = text_member("app_version");
  auto erts_version = text_member("erts_version");
  if (app_name && *app_name != items.application_name)
    problems.add("the metadata's app_name \"" + *app_name + "\" differs from application_name \"" +
                 std::string(items.application_name) + "\"");
  if (!app_version || !erts_version) return std::nullopt;
  return MetadataNames{.app_version = *app_version, .erts_version = *erts_version};
}

void check_stream_header(std::string_view xz, Problems& problems) {
  lzma_stream_flags flags;
  if (xz.size() < LZMA_STREAM_HEADER_SIZE ||
      lzma_stream_header_decode(&flags, reinterpret_cast<const std::uint8_t*>(xz.data())) != LZMA_OK)
    return; // the decoder says what is wrong
  if (flags.check != LZMA_CHECK_CRC32)
    problems.add("the XZ stream's integrity check is not CRC32 (check id " + std::to_string(int(flags.check)) + ")");
}

void check_required_entries(const ArchiveScan& scan, const MetadataNames& names, Problems& problems) {
  const std::string version_dir = "releases/" + names.app_version + "/";
  for (const auto& path : {"erts-" + names.erts_version + "/bin/erlexec", version_dir + "start.boot",
                           version_dir + "vm.args", version_dir + "sys.config", std::string("releases/COOKIE")}) {
    bool present = std::ranges::any_of(scan.entries, [&](const ScannedEntry& e) { return e.path == path; });
    if (!present) problems.add("the archive has no " + quoted_path(path) + ", which the launcher starts from");
  }
}

} // namespace

std::size_t run_verify(const VerifyOptions& options) {
  Problems problems{.launcher = options.launcher};
  auto image = LauncherImage::open(options.launcher);
  if (!image) {
    print_error(image.error().message);
    return 1;
  }
  const LauncherItems& items = image->items();
  check_loader(items, problems);
  const auto names = check_metadata(items, problems);
  check_stream_header(items.payload_xz, problems);

  ProgressReport progress(progress_style_for_stderr(options.quiet), "verifying", items.payload_size);
  auto archive = decode_payload(items.payload_xz, items.payload_size,
                                [&](std::uint64_t done) { progress.update(done); });
  if (!archive) {
    progress.abandon();
    problems.add(archive.error().message);
    return problems.count;
  }
  progress.finish();
  if (archive->size() != items.payload_size)
    problems.add("the payload decodes to " + std::to_string(archive->size()) + " bytes, payload_size says " +
                 std::to_string(items.payload_size));
  const ArchiveScan scan = scan_archive(*archive);
  for (const auto& problem : scan.problems) problems.add(problem);
  // Entries missing behind a broken record are that record's problem, not more of their own.
  if (names && scan.walked_to_the_end) check_required_entries(scan, *names, problems);

  if (problems.count == 0 && !options.quiet)
    print_info(options.launcher + ": OK: " + std::to_string(scan.entries.size()) + " entries, " +
               std::to_string(archive->size()) + " bytes from " + std::to_string(items.payload_xz.size()) +
               " compressed, loader " + std::to_string(items.loader_image.size()) + " bytes");
  return problems.count;
}

} // namespace mendro::pack
