#include "install/layout.hpp"

#include "core/sys_path.hpp"

namespace mendro {

namespace {

// Adds no separator, so the suffix extends the last path component: "a/b" with ".lock" gives
// "a/b.lock", beside "a/b" and not in it.
std::string with_suffix(std::string_view path, std::string_view suffix) {
  std::string out(path.size() + suffix.size(), '\0');
  path.copy(out.data(), path.size());
  suffix.copy(out.data() + path.size(), suffix.size());
  return out;
}

std::string variable_name(std::string_view application, std::string_view suffix) {
  std::string name;
  name.reserve(application.size() + suffix.size());
  for (char c : application) name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return name.append(suffix);
}

} // namespace

std::string override_variable_name(std::string_view application) {
  return variable_name(application, layout::kOverrideSuffix);
}
std::string trust_variable_name(std::string_view application) {
  return variable_name(application, layout::kTrustSuffix);
}

InstallDir install_dir_at(std::string base, std::string name) {
  std::string path = join_path({base, name});
  std::string metadata_path = join_path({path, layout::kMetadataFile});
  std::string lock_path = with_suffix(path, layout::kLockSuffix);
  // The moves come last because the derived paths above still read base, name and path.
  return InstallDir{.base = std::move(base),
                    .name = std::move(name),
                    .path = std::move(path),
                    .metadata_path = std::move(metadata_path),
                    .lock_path = std::move(lock_path)};
}

std::string build_marker_path(const InstallDir& dir, std::string_view digest) {
  // A digest shorter than kBuildMarkerDigits is used whole.
  return join_path({dir.path, with_suffix(layout::kBuildMarkerPrefix, digest.substr(0, layout::kBuildMarkerDigits))});
}

std::string loader_path_record(const InstallDir& dir) { return join_path({dir.path, layout::kLoaderPathRecord}); }

std::string loader_identity_path(const InstallDir& dir) { return join_path({dir.path, layout::kLoaderIdentity}); }

std::string loader_switch_lock_path(const InstallDir& dir) { return join_path({dir.path, layout::kLoaderSwitchLock}); }

std::string own_loader_path(const InstallDir& dir, std::string_view default_path) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole default path serves as
  // the file name.
  return join_path({dir.path, default_path.substr(default_path.rfind('/') + 1)});
}

InstallDir staging_dir(const InstallDir& dir) {
  return install_dir_at(dir.base, with_suffix(layout::kStagingPrefix, dir.name));
}

std::string metadata_temp_prefix(const InstallDir& dir) { return join_path({dir.path, layout::kMetadataTempPrefix}); }

std::string temp_prefix(std::string_view path) { return with_suffix(path, layout::kTempInfix); }

std::string update_state_path(std::string_view base, std::string_view application, std::string_view channel) {
  std::string path(base);
  path.append("/").append(application).append(layout::kUpdateChannelInfix).append(channel);
  return path.append(layout::kUpdateStateSuffix);
}

std::string earlier_update_state_path(std::string_view base, std::string_view application) {
  std::string path(base);
  path.append("/").append(application).append(layout::kUpdateStateSuffix);
  return path;
}

} // namespace mendro
