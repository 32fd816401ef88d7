// SHA-256 digests as lower-case hexadecimal.
#pragma once
#include <string>
#include <string_view>

#include "pack/pack_error.hpp"

namespace mendro::pack {

PackResult<std::string> sha256_hex(std::string_view bytes);

} // namespace mendro::pack
