#include "pack/link/link_files.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "pack/file_io.hpp"

namespace mendro::pack {

namespace {

bool all_present(const LinkFiles& files) {
  std::error_code ec;
  for (const auto* file : {&files.main_object, &files.launcher_library, &files.lzma_library}) {
    if (!std::filesystem::is_regular_file(*file, ec)) return false;
  }
  return true;
}

} // namespace

PackResult<LinkFiles> locate_link_files(const TargetBuild& target) {
  if (!target.built)
    return pack_fail("this mendro-pack was built without launchers for " + std::string(target.name) +
                     ": run tools/musl-otp/launcher.sh --target " + std::string(target.name) +
                     " DIR and configure the build with -D" + std::string(target.musl_dir_option) + "=DIR");
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string installed_dir;
  if (!ec) {
    installed_dir = (self.parent_path() / target.installed_link_dir).lexically_normal().string();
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
