// Everything the packer prints: its own lines on standard error and standard output, where a
// message of several lines gives each its own prefix, and its results (help, version, inspect's
// report) as they are.
#pragma once
#include <string>
#include <string_view>

namespace mendro::pack {

void print_error(std::string_view message);   // "mendro-pack: error: ..."
void print_warning(std::string_view message); // "mendro-pack: warning: ..."
void print_info(std::string_view message);    // "mendro-pack: ..." on standard output
void print_result(std::string_view text);     // TEXT on standard output, as it is
// printf's formatting into a string, for a result's lines.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

} // namespace mendro::pack
