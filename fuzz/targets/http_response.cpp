// The update's reader of HTTP responses: the head and a chunked body, from bytes a server or a
// proxy sends, which nothing vouches for. The input is one response. A head that parses has a
// status of three digits, and a Location that resolves is a URL; a chunked body decodes to the
// same bytes however it is split, never to more than it holds, and its bytes chunked again
// decode back to themselves.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "maintenance/update/http_response.hpp"
#include "maintenance/update/url.hpp"

namespace {

using namespace mendro::update;

struct Decoded {
  bool ok = false, done = false;
  std::string body;
};

// BYTES through one decoder in pieces of at most STEP bytes, as a body of at most LIMIT bytes.
Decoded decode(std::string_view bytes, std::size_t step, std::uint64_t limit) {
  ChunkedDecoder decoder(limit);
  Decoded out;
  while (!bytes.empty() && !decoder.done()) {
    const std::string_view piece = bytes.substr(0, step);
    auto used = decoder.feed(piece, [&](std::string_view d) -> mendro::FetchResult<> {
      out.body.append(d);
      return {};
    });
    if (!used) return out;
    FUZZ_CHECK(*used <= piece.size());
    FUZZ_CHECK(*used == piece.size() || decoder.done());
    bytes.remove_prefix(*used);
  }
  out.ok = true;
  out.done = decoder.done();
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto length = response_head_length(input);
  std::string_view body = input;
  if (length) {
    FUZZ_CHECK(*length <= input.size() && input.substr(*length - 4, 4) == "\r\n\r\n");
    auto head = parse_response_head(input.substr(0, *length));
    if (head) {
      FUZZ_CHECK(head->status >= 100 && head->status <= 999);
      FUZZ_CHECK(!(head->chunked && head->content_length));
      if (auto next = resolve_reference("https://mirror.example/app/manifest.json", head->location))
        FUZZ_CHECK(parse_url(*next).has_value());
    }
    body = input.substr(*length);
  }
  // A small limit, so that inputs reach the bound of the framing as well.
  const std::uint64_t limit = size > 1 ? data[1] * 256u : 0;
  const Decoded whole = decode(body, body.size() + 1, limit);
  const std::size_t step = size > 0 ? 1 + data[0] % 7 : 1;
  const Decoded split = decode(body, step, limit);
  FUZZ_CHECK(whole.ok == split.ok);
  if (whole.ok) {
    FUZZ_CHECK(whole.done == split.done && whole.body == split.body);
    FUZZ_CHECK(whole.body.size() <= body.size());
    if (whole.done) {
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", whole.body.size());
      const std::string again = whole.body.empty() ? "0\r\n\r\n" : size_line + whole.body + "\r\n0\r\n\r\n";
      const Decoded round = decode(again, again.size(), whole.body.size());
      FUZZ_CHECK(round.ok && round.done && round.body == whole.body);
    }
  }
  return 0;
}
