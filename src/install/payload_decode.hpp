// Decoding the embedded XZ stream into the archive buffer, its blocks on several threads at once.
#pragma once
#include <span>
#include <string_view>

#include "format/payload.hpp"

namespace mendro {

// Decodes the whole XZ stream into the whole buffer; anything short of filling it exactly fails.
// Every block is decoded straight into its place in the buffer and its check verified; the
// stream's headers, index and footer are verified before any block is decoded.
DecodeCode decode_payload_into(std::string_view xz, std::span<char> out);

} // namespace mendro
