#include "core/console.hpp"

#include <algorithm>

#include "core/fs.hpp"

namespace mendro {

namespace {

constexpr std::size_t kBufferSize = 64;

} // namespace

void Writer::put(std::string_view piece) {
  while (!piece.empty()) {
    if (used_ == buffer_.size()) flush();
    std::size_t n = std::min(piece.size(), buffer_.size() - used_);
    piece.copy(buffer_.data() + used_, n);
    used_ += n;
    piece.remove_prefix(n);
  }
}

void Writer::flush() {
  if (used_ > 0 && !write_all(fd_, std::span<const char>(buffer_.data(), used_))) failed_ = true;
  used_ = 0;
}

Result<> write_result(Stream stream, std::initializer_list<std::string_view> pieces) {
  char buffer[kBufferSize];
  Writer writer(static_cast<int>(stream), buffer);
  for (auto piece : pieces) writer.put(piece);
  writer.flush();
  if (writer.failed()) return fail(Error::WriteFailed);
  return {};
}

void write_message(Stream stream, std::initializer_list<std::string_view> pieces) {
  (void)write_result(stream, pieces);
}

// Only the main thread prints, so an "error: " line needs no lock: one writer of its own, like
// every other message.
void write_error_line(std::string_view text, std::string_view detail) {
  write_message(Stream::Err, {text, detail, "\n"});
}

} // namespace mendro
