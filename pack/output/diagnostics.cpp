#include "pack/output/diagnostics.hpp"

#include <cstdio>

namespace mendro::pack {

namespace {

void print_line(std::FILE* stream, std::string_view tag, std::string_view message) {
  std::fprintf(stream, "mendro-pack: %.*s%.*s\n", int(tag.size()), tag.data(), int(message.size()),
               message.data());
  std::fflush(stream);
}

} // namespace

void print_error(std::string_view message) { print_line(stderr, "error: ", message); }
void print_warning(std::string_view message) { print_line(stderr, "warning: ", message); }
void print_info(std::string_view message) { print_line(stdout, "", message); }

} // namespace mendro::pack
