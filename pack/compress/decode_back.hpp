// A launcher's XZ stream decoded back by the launcher's own reader (its rules, its checks), for
// inspect, verify and the packer's own check; a stream it refuses is an error saying why in words.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pack/pack_error.hpp"

namespace mendro::pack {

// The whole decoded stream, as long as its index says. PROGRESS, when given, hears the number of
// decoded bytes after each block.
PackResult<std::string> decode_payload(std::string_view xz, const std::function<void(std::uint64_t)>& progress = {});

} // namespace mendro::pack
