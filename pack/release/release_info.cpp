#include "pack/release/release_info.hpp"

#include <string_view>
#include <vector>

#include "core/try.hpp"
#include "pack/file_io.hpp"

namespace mendro::pack {

namespace {

// One line "ERTS_VERSION APP_VERSION", as a release writes it.
PackResult<std::pair<std::string, std::string>> read_start_erl_data(const std::string& release_dir) {
  const std::string path = release_dir + "/releases/start_erl.data";
  auto text = MENDRO_TRY(read_file(path));
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // "15.1 1.4.2\n" has been trimmed to "15.1 1.4.2" and splits into "15.1" and "1.4.2"; an empty
  // half, a second space or a further line is refused.
  auto space = line.find(' ');
  if (space == std::string::npos || space == 0 || space + 1 == line.size() ||
      line.find_first_of(" \t\n", space + 1) != std::string::npos)
    return file_fail(path, "expected one line \"ERTS_VERSION APP_VERSION\"");
  return std::pair{line.substr(0, space), line.substr(space + 1)};
}

// The release's name is the stem of the one .rel file in its version directory.
PackResult<std::string> read_rel_name(const std::string& release_dir, const std::string& app_version) {
  const std::string dir = release_dir + "/releases/" + app_version;
  auto listed = list_directory(dir);
  if (!listed) return file_fail(dir, "cannot read the release's version directory", listed.error());
  // A name that is only the suffix is a hidden file, not a .rel file.
  constexpr std::string_view kRelSuffix = ".rel";
  std::vector<std::string> names;
  for (const auto& name : *listed)
    if (name.size() > kRelSuffix.size() && name.ends_with(kRelSuffix))
      names.push_back(name.substr(0, name.size() - kRelSuffix.size()));
  if (names.empty()) return file_fail(dir, "no .rel file names the application (or pass --app-name)");
  if (names.size() > 1) return file_fail(dir, "more than one .rel file; name the application with --app-name");
  return names.front();
}

// Names become directory names and parts of paths in the installation; keep them plain.
PackResult<> check_name(const char* what, const std::string& value) {
  // The length of 5 makes the NUL count as one of the characters; without it the set would end
  // before the NUL.
  if (value.empty() || value == "." || value == ".." ||
      value.find_first_of(std::string_view("/ \t\n\0", 5)) != std::string::npos)
    return pack_fail(std::string("unusable ") + what + " \"" + value + "\"");
  return {};
}

} // namespace

PackResult<ReleaseInfo> read_release_info(const std::string& release_dir, const ReleaseInfoOverrides& overrides) {
  ReleaseInfo info;
  // With both versions given, start_erl.data is not read and may be absent. With only one given
  // the file must still be valid, and the given value wins over the one in it.
  if (overrides.erts_version && overrides.app_version) {
    info.erts_version = *overrides.erts_version;
    info.app_version = *overrides.app_version;
  } else {
    auto versions = MENDRO_TRY(read_start_erl_data(release_dir));
    info.erts_version = overrides.erts_version.value_or(versions.first);
    info.app_version = overrides.app_version.value_or(versions.second);
  }
  if (overrides.app_name) {
    info.app_name = *overrides.app_name;
  } else {
    auto name = MENDRO_TRY(read_rel_name(release_dir, info.app_version));
    info.app_name = std::move(name);
  }
  // The pairs hold pointers, so the values are checked in place; the first unusable one becomes
  // the error.
  for (auto [what, value] :
       {std::pair{"application name", &info.app_name}, std::pair{"application version", &info.app_version},
        std::pair{"ERTS version", &info.erts_version}}) {
    MENDRO_TRYV(check_name(what, *value));
  }
  return info;
}

} // namespace mendro::pack
