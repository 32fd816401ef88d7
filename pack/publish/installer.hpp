// install.sh, the installer publish writes beside the launchers: pack/publish/install.sh with the
// application's name, the published directory's URL and the update keys filled in.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "format/minisign.hpp"

namespace mendro::pack {

// The installer of APP from URL, which checks the manifest's signature with KEYS when minisign is
// at hand.
std::string installer_script(std::string_view app, std::string_view url, std::span<const minisign::PublicKey> keys);

} // namespace mendro::pack
