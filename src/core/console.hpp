// Writing to the standard streams: per-message writers with a small buffer, flushed at the end of
// each message.
#pragma once
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/error.hpp"

namespace mendro {

enum class Stream : int { Out = 1, Err = 2 };

// Collects the pieces of one message in a caller's buffer and writes them at the stream's current
// position. Remembers whether any write failed.
class Writer {
public:
  Writer(int fd, std::span<char> buffer) : fd_(fd), buffer_(buffer) {}
  void put(std::string_view piece);
  void flush();
  bool failed() const { return failed_; }

private:
  int fd_;
  std::span<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

// One message through a writer of its own; write failures are ignored.
void write_message(Stream stream, std::initializer_list<std::string_view> pieces);

// Like write_message, but a failed write is reported (for outputs that are results, not messages).
Result<> write_result(Stream stream, std::initializer_list<std::string_view> pieces);

// One "error: " line on standard error: TEXT, DETAIL and a line feed; write failures are ignored.
void write_error_line(std::string_view text, std::string_view detail);

} // namespace mendro
