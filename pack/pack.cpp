/*
 * Carries out the pack command, from a release directory to a finished launcher. run_pack gathers
 * the release's files, names and versions, the target's link files and the loader, checks the
 * output and the linker, then archives, compresses and links. Each step hands its result to the
 * next, and the first error ends the run. The interpreter rule and the library check go into
 * build_archive and are asked for their findings once it returns, so a release they turn down
 * fails before the compression.
 */
#include "pack/pack.hpp"

#include <lzma.h>

#include <algorithm>
#include <cstdio>

#include "core/path_status.hpp"
#include "core/sha256.hpp"
#include "core/try.hpp"
#include "pack/compress/compress.hpp"
#include "pack/elf/carried_loader.hpp"
#include "pack/elf/interpreter.hpp"
#include "pack/file_io.hpp"
#include "pack/publish/update_settings_item.hpp"
#include "pack/link/link.hpp"
#include "pack/link/link_files.hpp"
#include "pack/output/diagnostics.hpp"
#include "pack/output/progress.hpp"
#include "pack/release/metadata_text.hpp"
#include "pack/release/release_info.hpp"
#include "pack/release/release_tree.hpp"
#include "pack/link/target.hpp"

namespace mendro::pack {

namespace {

std::string summary_line(std::size_t entries, std::uint64_t archive_size, std::uint64_t payload_size,
                         const std::string& output) {
  char ratio[32];
  // The payload as a share of the archive: 250 of 1000 bytes gives "25.0%". An empty archive gives
  // 0.0% instead of a division by zero.
  std::snprintf(ratio, sizeof ratio, "%.1f%%",
                archive_size == 0 ? 0.0 : 100.0 * double(payload_size) / double(archive_size));
  return std::to_string(entries) + " entries, " + std::to_string(archive_size) + " bytes -> " +
         std::to_string(payload_size) + " bytes compressed (" + ratio + "), wrote " + output;
}

// OUTPUT must be a file that can be created in an existing directory; said now rather than
// after the compression.
PackResult<> check_output(const std::string& output) {
  // A failed status is not an error here, since the output normally does not exist yet; whether it
  // can be created is left to can_create_in below.
  const auto status = path_status(output);
  if (status && status->kind == FileKind::Directory)
    return file_fail(output, "is a directory; name the launcher file to write");
  // The launcher is renamed into place, which would replace a device such as /dev/null.
  if (status && status->kind != FileKind::Regular)
    return file_fail(output, "is not a regular file; name the launcher file to write");
  auto slash = output.rfind('/');
  // "launcher" gives ".", "/launcher" gives "/" and "out/launcher" gives "out". The root needs its
  // own case because cutting at slash 0 would leave an empty name.
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
  if (auto usable = can_create_in(dir); !usable) return file_fail(output, "cannot create", usable.error());
  return {};
}

// The launcher is linked by the musl toolchain this packer was built with, in the cache of the
// user who built it: another user may not reach it (a home directory only its owner may enter).
PackResult<> check_compiler(const std::string& compiler) {
  const auto runnable = can_run(compiler);
  if (runnable) return {};
  return pack_fail("cannot run the launcher's linker " + compiler + " (" + system_text(runnable.error()) +
                   "): this mendro-pack links launchers with the musl toolchain it was built with; for every "
                   "user of the machine, build the stages and the packer with MENDRO_CACHE set to a directory "
                   "every user may read (such as /opt/mendro/cache) and install it again, or build the packer "
                   "as this user");
}

// The objects named on the command line, the rest from the installation or the build tree.
LinkInputs link_inputs_for(const PackOptions& options, const TargetBuild& target, const LinkFiles& found) {
  // Each object is overridden on its own, so one may come from the command line and the other from
  // FOUND. The lzma library has no override.
  LinkInputs inputs{
      .compiler = target.compiler,
      .target_arguments = target.target_arguments,
      .main_object = options.main_object.value_or(found.main_object),
      .launcher_library = options.launcher_library.value_or(found.launcher_library),
      .lzma_library = found.lzma_library,
      .keep_debug_info = options.keep_debug_info,
  };
  return inputs;
}

// Where the link files are not needed (both objects given) the build tree's names stand in.
PackResult<LinkFiles> link_files_for(const PackOptions& options, const TargetBuild& target) {
  // The two empty names are not used, as link_inputs_for then takes both objects from the options.
  // With only one object given, or a target that was not built, the normal search runs and reports
  // what is lacking.
  if (options.main_object && options.launcher_library && target.built)
    return LinkFiles{.main_object = "",
                     .launcher_library = "",
                     .lzma_library = target.lzma_library,
                     .default_loader = target.default_loader};
  return locate_link_files(target);
}

} // namespace

PackResult<> run_pack(const PackOptions& options) {
  auto tree = MENDRO_TRY(walk_release_tree(options.release_dir));
  for (const auto& dir : tree.empty_dirs) print_warning(dir + ": empty directory, not carried");
  auto info = MENDRO_TRY(read_release_info(
      options.release_dir,
      {.app_name = options.app_name, .app_version = options.app_version, .erts_version = options.erts_version}));
  // options.target must already name a row of the build's table, because target_named returns null
  // for other names. Its default, from default_target(), is such a row.
  const TargetBuild& target = *target_named(options.target);
  auto files = MENDRO_TRY(link_files_for(options, target));
  auto loader = MENDRO_TRY(read_carried_loader(options.loader, files.default_loader, target));
  // Uses the versions from INFO, not the options, where they may be unset.
  MENDRO_TRYV(check_required_files(options.release_dir, tree, info.app_version, info.erts_version));
  std::optional<std::string> update_settings;
  if (options.update) update_settings = MENDRO_TRY(update_settings_item(*options.update));
  // Everything that can fail cheaply fails before the long compression.
  MENDRO_TRYV(check_output(options.output));
  MENDRO_TRYV(check_compiler(target.compiler));
  const LinkInputs inputs = link_inputs_for(options, target, files);
  auto metadata = MENDRO_TRY(make_metadata_text({.options = options.options_text,
                                                 .erts_version = info.erts_version,
                                                 .app_name = info.app_name,
                                                 .app_version = info.app_version,
                                                 .kel_build_arguments = target.target_arguments,
                                                 .kel_version = target.compiler_version}));

  // Made only after the cheap checks. It has to live until link_launcher returns, because the item
  // files, the assembly and the linker script are written into it.
  auto work = MENDRO_TRY(TempDir::create());
  InterpreterRule rule(loader.path, options.keep_interpreter, work.path(), target);
  LibraryCheck libraries;
  auto archive = MENDRO_TRY(build_archive(tree, rule, libraries));
  auto missing = libraries.missing(release_file_set(tree));
  // Files kept on the GNU C library are counted below as depending on the host's.
  if (options.keep_interpreter) std::erase_if(missing, [](const MissingLibrary& m) { return m.gnu_c_library; });
  // Refused files stop the run in either mode, while missing libraries stop it only without
  // --keep-interpreter. Both messages are joined, so one run reports both kinds of problem.
  if (!rule.refused().empty() || (!missing.empty() && !options.keep_interpreter)) {
    std::string message = rule.refused().empty() ? "" : rule.refusal().message;
    if (!missing.empty()) message += (message.empty() ? "" : "\n") + missing_libraries_message(missing);
    return pack_fail(std::move(message));
  }
  if (options.keep_interpreter && rule.host_dependent() > 0)
    print_warning(
        "--keep-interpreter: " + std::to_string(rule.host_dependent()) +
        " ELF file(s) keep their own interpreter or C library; the launcher then depends on the host's C library");
  // Reached with something missing only under --keep-interpreter; otherwise the check above has
  // returned.
  if (!missing.empty())
    print_warning("--keep-interpreter: packed anyway, the launcher then needs them from the host: " +
                  missing_libraries_message(missing));

  // lzma_cputhreads() gives 0 when it cannot tell the number of processors, hence the lower bound
  // of one thread.
  const std::uint32_t threads = options.threads != 0 ? options.threads : std::max<std::uint32_t>(1, lzma_cputhreads());
  // The total is the uncompressed size, so the callback's counts are measured against input bytes,
  // not output. If the compression fails, the destructor clears the line before main prints the
  // error.
  ProgressReport progress(progress_style_for_stderr(options.quiet), "compressing", archive.size());
  auto payload =
      MENDRO_TRY(compress_xz(archive, {.level = options.level, .threads = threads, .progress = [&](std::uint64_t done) {
                                         progress.update(done);
                                       }}));
  // Cleared here because the loader's compression, the link and the summary follow, and none of
  // them updates this line.
  progress.finish();
  auto loader_xz = MENDRO_TRY(compress_xz_whole(loader.image, options.level));

  // The digest and both sizes describe the uncompressed data, while payload_xz and loader_xz hold
  // the compressed bytes. ARCHIVE and the loader's image must therefore still be intact here. An
  // empty update_settings leaves that item out of the launcher.
  const EmbeddedItems items{
      .metadata_text = std::move(metadata),
      .payload_digest = sha256_hex(archive),
      .payload_xz = std::move(payload),
      .payload_size = archive.size(),
      .loader_xz = std::move(loader_xz),
      .loader_size = loader.image.size(),
      .loader_path = loader.path,
      .application_name = info.app_name,
      .update_settings = std::move(update_settings),
  };
  MENDRO_TRYV(link_launcher(items, inputs, work, options.output));

  // items.payload_size is the archive's size before compression and payload_xz.size() the size
  // after, in the order summary_line expects.
  if (!options.quiet)
    print_info(summary_line(tree.files.size(), items.payload_size, items.payload_xz.size(), options.output));
  return {};
}

} // namespace mendro::pack
