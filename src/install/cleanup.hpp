// Removing older installed versions of the running application.
#pragma once
#include <string_view>

#include "core/environment.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "install/location.hpp"
#include "metadata/installed.hpp"

namespace mendro {

// The lines that say why an installation's metadata file is passed over.
void report_passed_over(const PassedOver& why);

// Resolves the base directory again and removes every installation there whose metadata names the
// same application with a lower version than the running installation's, each with its "[l]" line.
// RUNNING is the running release's metadata, which its own installation's file holds.
Result<> remove_older_versions(const Environment& env, std::string_view application, const InstallDir& dir,
                               const KnownMetadata& running = {});

} // namespace mendro
