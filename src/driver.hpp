// One run of the launcher, top to bottom.
#pragma once
#include "format/embedded.hpp"
#include "install/cleanup.hpp"

namespace mendro {

// Returns the exit status; on a successful launch it does not return.
int run_launcher(int argc, char** argv, char** envp, const EmbeddedResources& resources);

// The lines that say why an installation's metadata file is passed over by the cleanup.
void print_passed_over(const PassedOver& why);

// The cleanup's lines, printed as it goes.
class CleanupLines final : public CleanupReport {
public:
  void removed(std::string_view version) override;
  void passed_over(const PassedOver& why) override { print_passed_over(why); }
  void kept(std::string_view version, const std::vector<LockHolder>& users) override;
};

} // namespace mendro
