// One pack: release directory in, launcher out.
#pragma once
#include "cli.hpp"
#include "pack_error.hpp"

namespace mendro::pack {

PackResult<> run_pack(const PackOptions& options);

} // namespace mendro::pack
