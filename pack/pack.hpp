// One pack: release directory in, launcher out.
#pragma once
#include "pack/cli.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

PackResult<> run_pack(const PackOptions& options);

} // namespace mendro::pack
