/*
 * Writes the packer's messages to the C streams. The tagged printers share one line splitter,
 * results bypass it, and both ways flush at once.
 */
#include "pack/output/diagnostics.hpp"

#include <cstdarg>
#include <cstdio>

namespace mendro::pack {

namespace {

// Each line of MESSAGE is a line of its own with the tool's name and the tag in front.
void print_line(std::FILE* stream, std::string_view tag, std::string_view message) {
  for (;;) {
    // For "a\nb" the first round prints "a" and drops two characters, the second prints "b" and
    // stops; an empty message still prints one prefixed line.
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

void print_result(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string formatted(const char* format, ...) {
  std::va_list args, again;
  va_start(args, format);
  // The first vsnprintf only measures but uses up ARGS, so the second needs its own copy.
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? std::size_t(size) : 0, '\0');
  // The extra byte is the terminator, written over the string's own.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

} // namespace mendro::pack
