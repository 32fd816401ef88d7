// Where a release version is installed: the base directory and the installation directory in it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/environment.hpp"
#include "core/error.hpp"
#include "install/layout.hpp"
#include "metadata/metadata.hpp"
#include "report/failure.hpp"

namespace mendro {

// "<APPLICATION>_INSTALL_DIR", upper-cased in ASCII only: the variable that overrides the base
// directory.
std::string override_variable_name(std::string_view application);
std::string install_dir_name(std::string_view application, const ReleaseMetadata& metadata);

// The base directory and, when the override variable gave it, that variable's value.
struct InstallBase {
  std::string path; // made absolute against the working directory
  std::optional<std::string_view> override_value;
};

// The base directory by the first rule that applies, VARIABLE being the override variable's name;
// prints nothing. When no rule gives one, the failure is the guidance on the override variable.
Outcome<InstallBase> resolve_install_base(const Environment& env, std::string_view variable);

// Creates the base directory and composes the InstallDir; a base that cannot be created ends in
// the guidance, with the line that says why.
Outcome<InstallDir> make_install_dir(InstallBase base, std::string_view application, const ReleaseMetadata& metadata);

// Creates the installation directory (and the base, should it have gone since).
Outcome<> make_installation_directory(const InstallDir& dir);

enum class Presence { Installed, Missing };
// Installed when anything exists at metadata_path.
Result<Presence> check_installed(std::string_view metadata_path);

} // namespace mendro
