/*
 * Finds the object file and libraries a launcher is linked from by trying two places in order: a
 * directory worked out from the running program's own path, then the paths recorded in the
 * TargetBuild. A place is taken only as a whole, when its three link inputs are all regular files,
 * so files of two builds are not mixed. The loader path goes along in the result but is not
 * checked here.
 */
#include "pack/link/link_files.hpp"

#include "core/fs.hpp"
#include "core/path_status.hpp"
#include "core/startup.hpp"
#include "pack/file_io.hpp"

namespace mendro::pack {

namespace {

bool all_present(const LinkFiles& files) {
  for (const auto* file : {&files.main_object, &files.launcher_library, &files.lzma_library}) {
    const auto status = path_status(*file);
    if (!status || status->kind != FileKind::Regular) return false;
  }
  return true;
}

// The directory RELATIVE names from DIR, each of its leading "../" taking off one of DIR's
// components.
std::string directory_from(std::string_view dir, std::string_view relative) {
  // The path is worked on as text: "/usr/bin" with "../lib/mendro" leaves "/usr" and "lib/mendro"
  // to be joined. A "../" further on in RELATIVE is left as it is.
  while (relative.starts_with("../")) {
    const auto slash = dir.rfind('/');
    // Taking the last component off "/bin" leaves an empty DIR, and more "../" keep it empty, so
    // the climb stops at the root that the join below puts in.
    dir = dir.substr(0, slash == std::string_view::npos ? 0 : slash);
    relative.remove_prefix(3);
  }
  return join_path({dir.empty() ? "/" : dir, relative});
}

} // namespace

PackResult<LinkFiles> locate_link_files(const TargetBuild& target) {
  if (!target.built)
    return pack_fail("this mendro-pack was built without launchers for " + std::string(target.name) +
                     ": run tools/musl-otp/launcher.sh --target " + std::string(target.name) +
                     " DIR and configure the build with -D" + std::string(target.musl_dir_option) + "=DIR");
  const auto self = own_executable_path();
  std::string installed_dir;
  // Without the program's own path the installation is skipped, and installed_dir stays empty,
  // which picks the wording of the last error.
  if (self) {
    installed_dir = directory_from(std::string_view(*self).substr(0, self->rfind('/')), target.installed_link_dir);
    const LinkFiles installed{.main_object = installed_dir + "/main.o",
                              .launcher_library = installed_dir + "/libmendro_launcher.a",
                              .lzma_library = installed_dir + "/liblzma.a",
                              .default_loader = *target.installed_loader != '\0'
                                                    ? installed_dir + "/" + target.installed_loader
                                                    : target.default_loader};
    if (all_present(installed)) return installed;
  }
  const LinkFiles built{.main_object = target.main_object,
                        .launcher_library = target.launcher_library,
                        .lzma_library = target.lzma_library,
                        .default_loader = target.default_loader};
  if (all_present(built)) return built;
  return pack_fail("cannot find the launcher's objects to link: neither " +
                   (installed_dir.empty() ? std::string("an installation") : installed_dir) + " nor the build tree (" +
                   built.launcher_library +
                   ") has them; reinstall mendro-pack or name them with --main-object and --launcher-library");
}

} // namespace mendro::pack
