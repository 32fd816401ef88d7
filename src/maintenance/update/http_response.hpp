// Reading an HTTP/1.1 response as a server or a proxy writes it: the head (status line and the
// headers the client acts on) and a chunked body. Both take bytes from the network, which nothing
// vouches for: every length is bounded and every malformed byte refuses the response.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "report/fetch_error.hpp"

namespace mendro::update {

// The longest head that is read: status line and headers together.
inline constexpr std::size_t kMaxResponseHead = 16 * 1024;

struct ResponseHead {
  int status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  std::string location;
};

// The length of the head at the start of BYTES (up to and with its empty line), or nullopt while
// it is not complete.
std::optional<std::size_t> response_head_length(std::string_view bytes);

// HEAD is the bytes response_head_length measured. BadResponse names what is wrong.
FetchResult<ResponseHead> parse_response_head(std::string_view head);

// The bytes of chunk framing (size lines, extensions, trailers) a chunked body may carry besides
// its data: a fixed part, and a sixteenth of the body's limit for the size lines of a long body
// sent in small chunks (4 KiB chunks take 8 bytes of framing each).
inline constexpr std::size_t kChunkFramingAllowance = 64 * 1024;
constexpr std::uint64_t chunk_framing_allowance(std::uint64_t body_limit) {
  return kChunkFramingAllowance + body_limit / 16;
}

// Decodes a chunked body pushed in pieces of any size; the trailer is read and dropped.
class ChunkedDecoder {
public:
  // BODY_LIMIT is the most data the body may hold: its framing is bounded by it.
  explicit ChunkedDecoder(std::uint64_t body_limit) : framing_left_(chunk_framing_allowance(body_limit)) {}
  // Consumes INPUT up to the end of the body, handing each stretch of data to EMIT (a callable
  // taking std::string_view and returning FetchResult<>). Returns how much of INPUT it consumed.
  template <typename Emit>
  FetchResult<std::size_t> feed(std::string_view input, Emit&& emit) {
    std::size_t used = 0;
    while (used < input.size() && state_ != State::Done) {
      if (state_ == State::Data) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, input.size() - used));
        if (auto ok = emit(input.substr(used, n)); !ok) return std::unexpected(ok.error());
        used += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = State::DataEnd;
        continue;
      }
      if (framing_left_ == 0) return framing_too_long();
      --framing_left_;
      auto step = take_line_byte(input[used]);
      if (!step) return std::unexpected(step.error());
      ++used;
    }
    return used;
  }
  bool done() const { return state_ == State::Done; }

private:
  enum class State : std::uint8_t { Size, Extension, SizeLf, Data, DataEnd, DataLf, Trailer, TrailerLf, Done };
  FetchResult<> take_line_byte(char c);
  static std::unexpected<FetchError> framing_too_long();
  State state_ = State::Size;
  std::uint64_t remaining_ = 0;
  std::uint64_t framing_left_;
  int size_digits_ = 0;
  std::size_t line_length_ = 0; // of the extension or trailer line being skipped
  bool trailer_empty_ = true;
};

} // namespace mendro::update
