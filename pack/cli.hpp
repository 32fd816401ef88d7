// The packer's command line.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "pack/options.hpp"
#include "pack/pack_error.hpp"

namespace mendro::pack {

// Every error here is a usage error.
PackResult<CliAction> parse_command_line(std::span<const std::string_view> args);

std::string usage_text();

} // namespace mendro::pack
