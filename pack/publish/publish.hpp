// mendro-pack publish: the launchers of one version, for one target each, signed into a directory
// that any static web server can serve as it is (format/manifest.hpp names its files).
#pragma once
#include "pack/cli.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

// Checks that the launchers belong together (one app, one version, one target each, the same
// update settings, the channel asked for) and verify, signs the manifest with the secret key and
// writes the directory: the launchers under their published names, SHA256SUMS (of the launchers,
// install.sh and the manifest), install.sh, manifest.json.minisig and manifest.json, each file
// written beside and renamed into place.
PackResult<> run_publish(const PublishOptions& options);

} // namespace mendro::pack
