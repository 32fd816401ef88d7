// The command lines of mendro-pack keygen and mendro-pack publish (after the command's word).
#pragma once
#include <span>
#include <string_view>

#include "pack/options.hpp"

namespace mendro::pack {

// keygen -o FILE [--encrypt] [--force] [-q]
PackResult<CliAction> parse_keygen_command(std::span<const std::string_view> args);

// publish --key SECRET --out DIR [--channel NAME] [--expires DAYS] [--sequence N] [-q] FILE...
PackResult<CliAction> parse_publish_command(std::span<const std::string_view> args);

} // namespace mendro::pack
