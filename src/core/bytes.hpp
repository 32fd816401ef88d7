// Comparing long byte ranges. The C library's memcmp is not used for them: musl's compares one
// byte at a time, which for the loader image (about 700 KB) costs more than the rest of a warm run.
#pragma once
#include <string_view>

namespace mendro {

// Whether A and B hold the same bytes (and are of the same length).
bool same_bytes(std::string_view a, std::string_view b);

} // namespace mendro
