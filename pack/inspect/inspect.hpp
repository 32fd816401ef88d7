// mendro-pack inspect: what a built launcher carries, read from its file without running it.
#pragma once
#include "pack/cli.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

// Prints the launcher's items on standard output; with --list also every archive entry.
PackResult<> run_inspect(const InspectOptions& options);

} // namespace mendro::pack
