// mendro-pack keygen: a new key pair for signing updates, in minisign's formats.
#pragma once
#include "pack/cli.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

// Writes the secret key to OUTPUT (mode 0600; in the clear, or encrypted with a password with
// --encrypt) and the public key to OUTPUT.pub; neither replaces a file unless --force.
PackResult<> run_keygen(const KeygenOptions& options);

} // namespace mendro::pack
