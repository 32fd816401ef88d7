// Where a release version is installed: the base directory, the installation directory and its marker.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/environment.hpp"
#include "core/error.hpp"
#include "core/failure.hpp"
#include "core/fs.hpp"
#include "metadata/metadata.hpp"

namespace mendro {

struct InstallDir {
  std::string base;          // ends in ".mendro"
  std::string name;          // <application>_erts-<erts_version>_<app_version>
  std::string path;          // base/name
  std::string metadata_path; // path/_metadata.json
};

// "<APPLICATION>_INSTALL_DIR", upper-cased in ASCII only.
std::string override_variable_name(std::string_view application);
std::string install_dir_name(std::string_view application, const ReleaseMetadata& metadata);

// The base directory and, when the override variable gave it, that variable's value.
struct InstallBase {
  std::string path; // made absolute against the working directory
  std::optional<std::string_view> override_value;
};

// The base directory by the first rule that applies; prints nothing. When no rule gives one, the
// failure is the guidance on the override variable.
Outcome<InstallBase> resolve_install_base(const Environment& env, std::string_view application);

// Creates a directory and its missing ancestors with mode 0755.
Result<> make_path(std::string_view path);

// Creates the base directory and composes the InstallDir; a base that cannot be created ends in
// the guidance, with the line that says why.
Outcome<InstallDir> make_install_dir(InstallBase base, std::string_view application, const ReleaseMetadata& metadata);

enum class Presence { Installed, Missing };
// Installed when anything exists at metadata_path.
Result<Presence> check_installed(std::string_view metadata_path);

} // namespace mendro
