// Removing older installed versions of the running application.
#pragma once
#include <string_view>
#include <vector>

#include "core/lock_holders.hpp"
#include "install/layout.hpp"
#include "metadata/installed.hpp"
#include "report/failure.hpp"

namespace mendro {

// What the cleanup tells as it goes, in its order; the driver prints it.
class CleanupReport {
public:
  // An older installation of this version was removed.
  virtual void removed(std::string_view version) = 0;
  // An installation's metadata file does not serve, so the installation is passed over.
  virtual void passed_over(const PassedOver& why) = 0;
  // An older installation stays because USERS (as far as they can be told) run it.
  virtual void kept(std::string_view version, const std::vector<LockHolder>& users) = 0;

protected:
  ~CleanupReport() = default;
};

// Removes every installation in DIR's base directory whose metadata names the same application
// with a lower version than the running installation's. RUNNING is the running release's
// metadata, which its own installation's file holds.
Outcome<> remove_older_versions(const InstallDir& dir, CleanupReport& report, const KnownMetadata& running = {});

} // namespace mendro
