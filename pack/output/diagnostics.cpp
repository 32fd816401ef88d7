#include "pack/output/diagnostics.hpp"

#include <cstdio>

namespace mendro::pack {

namespace {

// Each line of MESSAGE is a line of its own with the tool's name and the tag in front.
void print_line(std::FILE* stream, std::string_view tag, std::string_view message) {
  for (;;) {
    const auto end = message.find('\n');
    const auto line = message.substr(0, end);
    std::fprintf(stream, "mendro-pack: %.*s%.*s\n", int(tag.size()), tag.data(), int(line.size()), line.data());
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  std::fflush(stream);
}

} // namespace

void print_error(std::string_view message) { print_line(stderr, "error: ", message); }
void print_warning(std::string_view message) { print_line(stderr, "warning: ", message); }
void print_info(std::string_view message) { print_line(stdout, "", message); }

} // namespace mendro::pack
