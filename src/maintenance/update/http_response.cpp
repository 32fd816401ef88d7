/*
 * Turns the raw bytes of an HTTP/1 response into a parsed head and a chunked body, refusing what
 * does not fit the grammar instead of guessing. The head must be complete before it is parsed, so
 * response_head_length comes first and parse_response_head gets what it measured. The chunk
 * decoder is a state machine that keeps its place between calls: feed passes data stretches on
 * itself and gives take_line_byte the framing around them, one byte at a time, so a piece may end
 * anywhere.
 */
#include "maintenance/update/http_response.hpp"

#include <algorithm>
#include <charconv>

namespace mendro::update {

namespace {

constexpr std::size_t kMaxLine = 4096;

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, whatever the locale: setting bit 0x20 turns 'A' (0x41) into 'a'
  // (0x61). Other bytes must match exactly.
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x | 0x20 : x) == (y >= 'A' && y <= 'Z' ? y | 0x20 : y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::unexpected<FetchError> bad(std::string detail) { return fetch_fail(FetchError::Kind::BadResponse, std::move(detail)); }

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the value cannot
  // overflow. Leading zeros count towards the nineteen.
  if (text.empty() || text.size() > 19) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12, 12" stops at the comma and is refused, and so is "+12", as
  // from_chars takes no plus sign.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

std::optional<std::size_t> response_head_length(std::string_view bytes) {
  const auto end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  // The four bytes of the empty line's CRLF pair belong to the head, so the body starts exactly at
  // the returned offset.
  return end + 4;
}

FetchResult<ResponseHead> parse_response_head(std::string_view head) {
  if (head.size() > kMaxResponseHead) return bad("the response's head is longer than 16 KiB");
  ResponseHead parsed;
  std::size_t at = head.find("\r\n");
  if (at == std::string_view::npos) return bad("the response has no status line");
  const std::string_view status_line = head.substr(0, at);
  // "HTTP/1.x SSS reason"
  if (status_line.size() < 12 || !status_line.starts_with("HTTP/1.") || status_line[8] != ' ' ||
      (status_line.size() > 12 && status_line[12] != ' '))
    return bad("the response does not begin with an HTTP/1 status line");
  const std::string_view code = status_line.substr(9, 3);
  if (!std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; }) || code[0] == '0')
    return bad("the response's status is not a number of three digits");
  // With the first digit not zero, the status lies between 100 and 999; "404" gives 4 * 100 + 0 *
  // 10 + 4.
  parsed.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  bool has_length = false;
  at += 2;
  // One header per turn, with at already past its CRLF when the line is examined, so each continue
  // or fall-through moves on. The empty line ends the loop.
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) return bad("a header line of the response does not end");
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return bad("the response folds a header over lines");
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return bad("a header line of the response has no name");
    const std::string_view name = line.substr(0, colon);
    // A space before the colon, as in "Content-Length : 5", refuses the response; otherwise the
    // name would match none of those below and the header would be silently ignored.
    if (name.find_first_of(" \t") != std::string_view::npos) return bad("a header name of the response holds a space");
    const std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_case(name, "Content-Length")) {
      auto length = parse_decimal(value);
      // Two lengths that differ leave the body's end open to whoever reads it.
      if (!length || (has_length && parsed.content_length != length))
        return bad("the response's Content-Length is not one number");
      // A repeat of the same length passes the check above, so storing it again changes nothing.
      parsed.content_length = length;
      has_length = true;
    } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
      // Only chunked is understood; it must be the last coding.
      if (!equals_ignoring_case(value, "chunked")) return bad("the response's body is encoded as " + std::string(value));
      parsed.chunked = true;
    } else if (equals_ignoring_case(name, "Location")) {
      parsed.location = value;
    }
  }
  // A chunked body's length is its own: a Content-Length beside it does not count.
  if (parsed.chunked) parsed.content_length.reset();
  return parsed;
}

std::unexpected<FetchError> ChunkedDecoder::framing_too_long() {
  return bad("the chunk sizes, extensions and trailers of the response are longer than its body allows");
}

// Takes one framing byte and moves the state on. An error leaves the body unusable, as feed hands
// it straight to its caller.
FetchResult<> ChunkedDecoder::take_line_byte(char c) {
  switch (state_) {
    case State::Size: {
      const int digit = hex_digit(c);
      if (digit >= 0) {
        // Fifteen hexadecimal digits are 60 bits, so remaining_ * 16 stays within 64 bits.
        // remaining_ is zero when a size line starts, because feed leaves Data only once it is
        // used up; "1a" then builds 1 and 1 * 16 + 10 = 26.
        if (++size_digits_ > 15) return bad("a chunk of the response is larger than any file");
        remaining_ = remaining_ * 16 + static_cast<unsigned>(digit);
        return {};
      }
      // Reached by a byte that is no digit: a size line needs at least one digit before its
      // extension or CR, so an empty line is not read as a chunk of size zero.
      if (size_digits_ == 0) return bad("a chunk of the response has no size");
      if (c == ';' || c == ' ' || c == '\t') {
        state_ = State::Extension;
        line_length_ = 0;
        return {};
      }
      if (c == '\r') {
        state_ = State::SizeLf;
        return {};
      }
      return bad("a chunk size of the response is not hexadecimal");
    }
    case State::Extension:
      // The extension's content is dropped; only its length is counted, up to kMaxLine.
      if (c == '\r') state_ = State::SizeLf;
      else if (++line_length_ > kMaxLine) return bad("a chunk extension of the response is too long");
      return {};
    case State::SizeLf:
      if (c != '\n') return bad("a chunk size line of the response does not end with CRLF");
      size_digits_ = 0;
      // A chunk of size zero is the last one: trailer lines follow it, not data.
      if (remaining_ == 0) {
        state_ = State::Trailer;
        line_length_ = 0;
        trailer_empty_ = true;
      } else {
        state_ = State::Data;
      }
      return {};
    case State::DataEnd:
      // feed comes here when remaining_ reaches zero, so the next byte must be the CR that closes
      // the chunk.
      if (c != '\r') return bad("a chunk of the response is longer than its size");
      state_ = State::DataLf;
      return {};
    case State::DataLf:
      if (c != '\n') return bad("a chunk of the response does not end with CRLF");
      state_ = State::Size;
      return {};
    case State::Trailer:
      if (c == '\r') {
        state_ = State::TrailerLf;
      } else {
        trailer_empty_ = false;
        if (++line_length_ > kMaxLine) return bad("a trailer line of the response is too long");
      }
      return {};
    case State::TrailerLf:
      if (c != '\n') return bad("a trailer line of the response does not end with CRLF");
      // An empty line ends the body; a line with content is followed by another. After "0\r\n" a
      // bare "\r\n" finds trailer_empty_ still true and goes straight to Done.
      if (trailer_empty_) {
        state_ = State::Done;
      } else {
        state_ = State::Trailer;
        line_length_ = 0;
        trailer_empty_ = true;
      }
      return {};
    case State::Data:
    // feed handles Data itself and stops at Done, so neither state brings a byte here.
    case State::Done: break;
  }
  return {};
}

} // namespace mendro::update
