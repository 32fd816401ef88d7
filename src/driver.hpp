// One run of the launcher, top to bottom.
#pragma once
#include "format/embedded.hpp"

namespace mendro {

// Returns the exit status; on a successful launch it does not return.
int run_launcher(int argc, char** argv, char** envp, const EmbeddedResources& resources);

} // namespace mendro
