// Decodes a launcher's XZ payload back into the archive, checking the stream on the way.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pack/pack_error.hpp"

namespace mendro::pack {

// The whole decoded stream, whatever its length; a damaged, truncated or trailing-garbage
// stream is an error saying so. SIZE_HINT (the recorded payload_size) only sizes the buffer.
// PROGRESS, when given, hears the number of decoded bytes now and then.
PackResult<std::string> decode_payload(std::string_view xz, std::uint64_t size_hint,
                                       const std::function<void(std::uint64_t)>& progress = {});

} // namespace mendro::pack
