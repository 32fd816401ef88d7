// Where a release version is installed: the base directory and the installation directory in it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/environment.hpp"
#include "core/error.hpp"
#include "install/layout.hpp"
#include "install/trust.hpp"
#include "metadata/metadata.hpp"
#include "report/failure.hpp"

namespace mendro {

std::string install_dir_name(std::string_view application, const ReleaseMetadata& metadata);

// The base directory and, when the override variable gave it, that variable's value.
struct InstallBase {
  std::string path; // made absolute against the working directory; empty when no variable names one
  std::optional<std::string_view> override_value;
};

// The base directory by the first rule that applies, VARIABLE being the override variable's name;
// prints nothing. When no rule gives one (neither the override, nor XDG_DATA_HOME, nor HOME), the
// path is empty.
Outcome<InstallBase> resolve_install_base(const Environment& env, std::string_view variable);

// The installation with the handle of its base directory, which the InstallDir's calls use.
struct InstallPlace {
  InstallDir dir;
  TrustedBase base;
  // In a fallback base: why the base of the variables did not serve, for the line on the run that
  // installs there.
  std::optional<Problem> instead_of{};
};

// The guidance on the override variable, with the lines that say what stood in the way.
std::unexpected<Failure> install_guidance(std::vector<Problem> problems);

// The base that BASE names, reached as make_install_base does; when none is named, or a default one
// (not the override's) cannot be made or written, the first fallback base that serves
// (install/fallback_base.hpp), BASE then naming it. A refusal stays a refusal.
Outcome<InstallPlace> place_installation(InstallBase& base, const Environment& env, std::string_view application,
                                         const ReleaseMetadata& metadata, const TrustRule& rule);

// Reaches the base directory on the trust walk of RULE (which must outlive the place), making what
// is missing, and composes the InstallDir. A directory on the way that another user could change
// is refused in one line; a base that cannot be created ends in the guidance, with the line that
// says why.
Outcome<InstallPlace> make_install_base(const InstallBase& base, std::string_view application,
                                        const ReleaseMetadata& metadata, const TrustRule& rule);

// Creates the installation directory in the base the walk reached (by its path, base and all, for
// one composed without the walk); one there that is not to be relied on is refused.
Outcome<> make_installation_directory(const InstallDir& dir);

enum class Presence { Installed, Missing, Foreign };
// Installed when anything exists at metadata_path.
Result<Presence> check_installed(std::string_view metadata_path);
// The same for the installation's own metadata file, on its base's handle: Foreign when the file
// is another user's.
Result<Presence> check_installed(const InstallDir& dir);
// The refusal of the installation's metadata file, once check_installed found it Foreign.
std::unexpected<Failure> foreign_metadata(const InstallDir& dir);

// The first fallback base that serves (install/fallback_base.hpp), reached on the trust walk of RULE and able to run programs;
// BASE names it afterwards, or the one refused. WHY says why the base of the variables did not
// serve, kept in the place. When none serves, the guidance says what stood in the way at each.
Outcome<InstallPlace> place_in_fallback(InstallBase& base, std::vector<Problem> why, const Environment& env,
                                        std::string_view application, const ReleaseMetadata& metadata,
                                        const TrustRule& rule);

} // namespace mendro
