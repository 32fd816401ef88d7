/*
 * Works out where a release version is installed and creates the directories. The base comes from
 * the environment; make_install_dir creates it and composes the installation's paths, and
 * make_installation_directory later creates the directory itself. check_installed looks for the
 * metadata file, which install_payload writes last.
 */
#include "install/location.hpp"

#include <unistd.h>

#include "core/directories.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"

namespace mendro {

namespace {

// A relative base is taken against the working directory once, so that every path built from it
// (the runtime's among them, which must be absolute) names the same place.
std::string absolute(std::string path) {
  if (path.starts_with('/')) return path;
  char cwd[kMaxSysPath + 1];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return join_path({cwd, path});
}

// The error name is the same whichever step failed; the problem's cause tells them apart.
std::unexpected<Failure> guidance(std::vector<Problem> problems) {
  return std::unexpected(
      Failure{.error = Error::AppDataDirUnavailable, .lead = Failure::Lead::Guidance, .problems = std::move(problems)});
}

} // namespace

std::string override_variable_name(std::string_view application) {
  std::string name(application);
  // Other characters stay as they are: "my-app" gives "MY-APP_INSTALL_DIR".
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  name.append("_INSTALL_DIR");
  return name;
}

std::string install_dir_name(std::string_view application, const ReleaseMetadata& metadata) {
  std::string name;
  // The 7 are "_erts-" and "_": application "demo", ERTS 15.0 and version 1.2.3 give
  // "demo_erts-15.0_1.2.3".
  name.reserve(application.size() + metadata.erts_version.size() + metadata.app_version.size() + 7);
  name.append(application).append("_erts-").append(metadata.erts_version).append("_").append(metadata.app_version);
  return name;
}

Outcome<InstallBase> resolve_install_base(const Environment& env, std::string_view variable) {
  if (auto value = env.lookup(variable))
    return InstallBase{.path = absolute(join_path({*value, layout::kBaseDirName})), .override_value = *value};
  // An empty XDG_DATA_HOME counts as unset, so HOME decides.
  if (auto xdg = env.lookup("XDG_DATA_HOME"); xdg && !xdg->empty())
    return InstallBase{.path = absolute(join_path({*xdg, layout::kBaseDirName})), .override_value = {}};
  if (auto home = env.lookup("HOME"))
    return InstallBase{.path = absolute(join_path({*home, ".local", "share", layout::kBaseDirName})),
                       .override_value = {}};
  return guidance({Problem{Cause::NoBaseVariable, Remedy::SetOverride, {}}});
}

Outcome<InstallDir> make_install_dir(InstallBase base, std::string_view application, const ReleaseMetadata& metadata) {
  if (auto made = make_parents(base.path); !made)
    return guidance({Problem{creation_cause(made.error().name()), Remedy::SetOverride, base.path}});
  return install_dir_at(std::move(base.path), install_dir_name(application, metadata));
}

// A failure here carries the error name alone, without the guidance make_install_dir gives.
Outcome<> make_installation_directory(const InstallDir& dir) {
  if (auto made = make_parents(dir.path); !made) return failure(made.error().name());
  return {};
}

Result<Presence> check_installed(std::string_view metadata_path) {
  auto sys = MENDRO_TRY(by_name(SysPath::from(metadata_path)));
  // A lookup that fails is returned as an error, not as Missing.
  const bool exists = MENDRO_TRY(by_name(path_exists(sys)));
  return exists ? Presence::Installed : Presence::Missing;
}

} // namespace mendro
