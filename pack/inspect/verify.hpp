// mendro-pack verify: decodes a launcher's whole payload and checks it against what the
// launcher relies on.
#pragma once
#include <cstddef>

#include "pack/cli.hpp"

namespace mendro::pack {

// Prints one error line per problem found and returns how many there were; on none, an OK line
// with counts (unless quiet).
std::size_t run_verify(const VerifyOptions& options);

} // namespace mendro::pack
