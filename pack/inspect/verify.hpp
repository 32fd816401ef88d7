// mendro-pack verify: decodes a launcher's whole payload and judges it with the launcher's own
// metadata reader, payload rules and archive reader, and checks what a writer must produce besides.
#pragma once
#include <cstddef>

#include "pack/cli.hpp"

namespace mendro::pack {

// Prints one error line per problem found and returns how many there were; on none, an OK line
// with counts (unless quiet).
std::size_t run_verify(const VerifyOptions& options);

} // namespace mendro::pack
