// The packer's own lines on standard error and standard output; a message of several lines gives
// each its own prefix.
#pragma once
#include <string_view>

namespace mendro::pack {

void print_error(std::string_view message);   // "mendro-pack: error: ..."
void print_warning(std::string_view message); // "mendro-pack: warning: ..."
void print_info(std::string_view message);    // "mendro-pack: ..." on standard output

} // namespace mendro::pack
