#include "format/release_files.hpp"

#include "core/fs.hpp"

namespace mendro::release_files {

std::string erts_dir(std::string_view erts_version) {
  std::string dir(kErtsDirPrefix);
  dir.append(erts_version);
  return dir;
}

std::vector<std::string> required(std::string_view app_version, std::string_view erts_version) {
  return {
      join_path({erts_dir(erts_version), kErtsBinDir, kErlexec}),
      join_path({kReleasesDir, app_version, kBootScriptFile}),
      join_path({kReleasesDir, app_version, kVmArgs}),
      join_path({kReleasesDir, app_version, kSysConfig}),
      join_path({kReleasesDir, kCookie}),
  };
}

} // namespace mendro::release_files
