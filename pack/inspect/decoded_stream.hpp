// A launcher's XZ stream decoded whole by the launcher's own reader (its rules, its checks), for
// inspect and verify; what it refuses it says where, as the reader found it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "format/xz_fault.hpp"

namespace mendro::pack {

// The whole decoded stream, as long as its index says. PROGRESS, when given, hears the number of
// decoded bytes after each block.
XzResult<std::string> decode_stream(std::string_view xz, const std::function<void(std::uint64_t)>& progress = {});

} // namespace mendro::pack
