/*
 * Builds the paths of a release's files by joining a root, fixed names and the version strings.
 * Nothing here touches the disk or checks the versions, which become part of a component as they
 * are. The launch paths and the list of required files come from the same functions, so a changed
 * name reaches both.
 */
#include "format/release_files.hpp"

#include "core/sys_path.hpp"

namespace mendro::release_files {

// Gives a single component, not a path below a root: "14.2" becomes "erts-14.2".
std::string erts_dir(std::string_view erts_version) {
  std::string dir(kErtsDirPrefix);
  dir.append(erts_version);
  return dir;
}

std::string cookie(std::string_view root) { return join_path({root, kReleasesDir, kCookie}); }
std::string lib_dir(std::string_view root) { return join_path({root, kLibDir}); }
std::string vm_args(std::string_view root, std::string_view app_version) {
  return join_path({root, kReleasesDir, app_version, kVmArgs});
}
std::string sys_config(std::string_view root, std::string_view app_version) {
  return join_path({root, kReleasesDir, app_version, kSysConfig});
}
std::string sys_config_base(std::string_view root, std::string_view app_version) {
  return join_path({root, kReleasesDir, app_version, kSysConfigBase});
}
std::string boot_script(std::string_view root, std::string_view app_version) {
  return join_path({root, kReleasesDir, app_version, kBootScript});
}
// Differs from boot_script only in the extension: releases/1.0/start.boot against
// releases/1.0/start. Use this one to test for the file.
std::string boot_script_file(std::string_view root, std::string_view app_version) {
  return join_path({root, kReleasesDir, app_version, kBootScriptFile});
}
std::string erts_bin_dir(std::string_view root, std::string_view erts_version) {
  return join_path({root, erts_dir(erts_version), kErtsBinDir});
}
std::string erlexec(std::string_view root, std::string_view erts_version) {
  return join_path({erts_bin_dir(root, erts_version), kErlexec});
}

// The empty root makes each path relative, so the results can be compared with names inside an
// archive as well as joined to a directory.
std::vector<std::string> required(std::string_view app_version, std::string_view erts_version) {
  return {erlexec({}, erts_version), boot_script_file({}, app_version), vm_args({}, app_version),
          sys_config({}, app_version), cookie({})};
}

} // namespace mendro::release_files
