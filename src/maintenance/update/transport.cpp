/*
 * Copies the bytes at a location, a local path or an http(s) URL, into a caller's sink, within a
 * byte limit. Transport::fetch picks the route by the location's prefix. The network route opens a
 * new connection for each redirect hop, directly or through a proxy, reads a response head, and
 * hands the body bytes that came with that head to read_body. The sink sees nothing of redirects
 * or error responses, as read_body runs for a 200 alone. One deadline spans the hops, and the CA
 * store stays in the Transport between fetches.
 */
#include "maintenance/update/transport.hpp"

#include <mbedtls/base64.h>

#include <algorithm>

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "maintenance/update/http_response.hpp"
#include "maintenance/update/proxy.hpp"
#include "maintenance/update/url.hpp"

namespace mendro::update {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// PREFIX must be in lower case, since TEXT alone is folded: 'H' (0x48) | 0x20 gives 'h' (0x68).
// Only A to Z are folded, so no locale plays a part.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::ranges::equal(text.substr(0, prefix.size()), prefix, [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a | 0x20 : a) == b;
         });
}

// The head of a response read through READ (a callable filling a span, returning
// FetchResult<size_t>): the parsed head and the bytes of the body that came with it.
template <typename Read>
FetchResult<std::pair<ResponseHead, std::string>> read_head(Read&& read) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    // Looked for before each read, because one read may bring the whole head and the start of the
    // body. That start is returned as the second of the pair and would be lost to the caller
    // otherwise.
    if (auto length = response_head_length(bytes)) {
      auto head = parse_response_head(std::string_view(bytes).substr(0, *length));
      if (!head) return std::unexpected(head.error());
      return std::pair(std::move(*head), bytes.substr(*length));
    }
    // The cap counts while no end of the head is found. It is tested before the next read, so the
    // string outgrows it by at most one buffer of 4096 bytes.
    if (bytes.size() > kMaxResponseHead)
      return fetch_fail(FetchError::Kind::BadResponse, "the response's head is longer than 16 KiB");
    auto n = read(std::span<char>(buffer));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      // A connection that closes without a byte is told apart from one that stops inside a head:
      // the first is Truncated, the second a BadResponse.
      if (bytes.empty()) return fetch_fail(FetchError::Kind::Truncated);
      return fetch_fail(FetchError::Kind::BadResponse, "the connection ended within the response's head");
    }
    bytes.append(buffer, *n);
  }
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1; };
    // An escape needs both its digits within the text: "p%40ss" becomes "p@ss" (4 * 16 + 0 = 64),
    // while "%4" at the end or "%zz" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "Proxy-Authorization: Basic ...\r\n" for a proxy URL that carries a user, or nothing.
std::string proxy_authorization(const Url& proxy) {
  if (proxy.userinfo.empty()) return {};
  const std::string credentials = percent_decoded(proxy.userinfo);
  // Base64 makes 4 characters of each 3 bytes begun, and Mbed TLS also writes a terminating zero.
  // For 10 bytes this is 4 * (3 + 1) + 1 = 17: 16 characters and the zero. The resize below cuts
  // the string to the length reported, which leaves the zero out.
  std::string encoded(4 * (credentials.size() / 3 + 1) + 1, '\0');
  std::size_t length = 0;
  (void)mbedtls_base64_encode(reinterpret_cast<unsigned char*>(encoded.data()), encoded.size(), &length,
                              reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size());
  encoded.resize(length);
  return "Proxy-Authorization: Basic " + encoded + "\r\n";
}

// The body after HEAD, with LEFTOVER the part that came with it, into SINK.
FetchResult<> read_body(Channel& channel, const ResponseHead& head, std::string leftover, std::uint64_t limit,
                        BodySink& sink) {
  auto too_large = [&] {
    return std::unexpected(FetchError{.kind = FetchError::Kind::TooLarge, .limit = limit});
  };
  // A length announced above the limit fails here, before the sink hears of the body at all.
  if (head.content_length && *head.content_length > limit) return too_large();
  sink.expect(head.content_length);
  std::uint64_t taken = 0;
  ChunkedDecoder chunks(limit);
  auto take = [&](std::string_view bytes) -> FetchResult<> {
    // TAKEN never exceeds LIMIT, so the subtraction cannot wrap, as a sum of the two sizes could.
    // With a limit of 100 and 90 taken, a piece of 11 bytes is refused whole, before the sink gets
    // any of it.
    if (bytes.size() > limit - taken) return too_large();
    taken += bytes.size();
    return sink.take(bytes);
  };
  // Returns true once the body is complete. Without chunks or a length it stays false, and the end
  // of the connection decides instead.
  auto consume = [&](std::string_view bytes) -> FetchResult<bool> {
    if (head.chunked) {
      auto used = chunks.feed(bytes, take);
      if (!used) return std::unexpected(used.error());
      return chunks.done();
    }
    // Bytes past the announced length are dropped: with a length of 10 and 8 taken, a read of 5
    // bytes gives the sink 2, and the body is done.
    if (head.content_length) bytes = bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                          bytes.size(), *head.content_length - taken)));
    if (auto ok = take(bytes); !ok) return std::unexpected(ok.error());
    return head.content_length && taken == *head.content_length;
  };
  // The bytes that came with the head go first, to keep the order. They may be the whole body, and
  // then waiting for another read would be pointless.
  auto finished = consume(leftover);
  if (!finished) return std::unexpected(finished.error());
  if (head.content_length && *head.content_length == 0) return {};
  std::string buffer(kChunk, '\0');
  while (!*finished) {
    auto n = channel.read_some(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) {
      // Without a length or chunks, the end of the connection is the end of the body.
      if (!head.chunked && !head.content_length) return {};
      return fetch_fail(FetchError::Kind::Truncated);
    }
    finished = consume(std::string_view(buffer).substr(0, *n));
    if (!finished) return std::unexpected(finished.error());
  }
  return {};
}

// Other 3xx statuses, such as 304, are not followed and end as an HttpStatus error.
bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

} // namespace

bool is_network_location(std::string_view location) {
  return starts_with_ignoring_case(location, "http://") || starts_with_ignoring_case(location, "https://");
}

FetchResult<> Transport::fetch(const std::string& location, std::uint64_t limit, BodySink& sink) {
  if (is_network_location(location)) return fetch_http(location, limit, sink);
  if (starts_with_ignoring_case(location, "file://")) {
    std::string_view path = std::string_view(location).substr(7);
    // Removes the 9 letters of the host but keeps the slash after it: "localhost/srv/a" becomes
    // "/srv/a". Any other host leaves a path without a leading slash, which is refused below.
    if (path.starts_with("localhost/")) path.remove_prefix(9);
    if (!path.starts_with('/'))
      return fetch_fail(FetchError::Kind::BadLocation, "a file:// URL names an absolute path (file:///dir/file)");
    return fetch_file(path, limit, sink);
  }
  // Tested after the known schemes, so that an unknown one is not taken for a file name. What is
  // left is a plain path, which may be relative.
  if (location.find("://") != std::string::npos)
    return fetch_fail(FetchError::Kind::BadLocation, "only https://, http:// and file:// URLs, or a directory, are read");
  return fetch_file(location, limit, sink);
}

FetchResult<> Transport::fetch_file(std::string_view path, std::uint64_t limit, BodySink& sink) {
  auto fd = open_for_reading(path);
  if (!fd) {
    if (fd.error() == Error::FileNotFound) return fetch_fail(FetchError::Kind::NotFound);
    return fetch_fail(fd.error());
  }
  // Stays empty for what is not a regular file, such as a pipe, whose size says nothing of the
  // bytes to come.
  std::optional<std::uint64_t> size;
  if (auto st = file_status(fd->get()); st && st->is_regular()) {
    if (st->size > limit) return std::unexpected(FetchError{.kind = FetchError::Kind::TooLarge, .limit = limit});
    size = st->size;
  }
  sink.expect(size);
  std::string buffer(kChunk, '\0');
  std::uint64_t taken = 0;
  for (;;) {
    auto n = read_some(fd->get(), buffer);
    if (!n) return fetch_fail(n.error());
    if (*n == 0) return {};
    // Counted again although the size was checked: the file may grow while it is read, and a pipe
    // had no size to check.
    if (*n > limit - taken) return std::unexpected(FetchError{.kind = FetchError::Kind::TooLarge, .limit = limit});
    taken += *n;
    if (auto ok = sink.take(std::string_view(buffer).substr(0, *n)); !ok) return ok;
  }
}

FetchResult<> Transport::fetch_http(std::string location, std::uint64_t limit, BodySink& sink) {
  const std::int64_t start = monotonic_milliseconds();
  // Passed by reference and raised for each connection, so the test after the call uses the final
  // deadline, not this first one.
  std::int64_t deadline = start + timeouts_.for_body_ms(limit);
  auto got = fetch_http_by(std::move(location), limit, sink, deadline);
  // A wait cut short by the deadline fails as a timeout: past the deadline, that is its cause.
  if (!got && got.error().kind == FetchError::Kind::System && got.error().system == Error::ConnectionTimedOut &&
      monotonic_milliseconds() >= deadline)
    return std::unexpected(FetchError{.kind = FetchError::Kind::TooSlow,
                                      .seconds = static_cast<std::uint64_t>((deadline - start + 999) / 1000)});
  return got;
}

FetchResult<> Transport::fetch_http_by(std::string location, std::uint64_t limit, BodySink& sink,
                                       std::int64_t& deadline) {
  // The count starts at 0 and the limit is tested when a redirect arrives, so 5 redirects make up
  // to 6 requests.
  for (int redirects = 0;; ++redirects) {
    const auto url = parse_url(location);
    if (!url) return fetch_fail(FetchError::Kind::BadLocation, "it is not a URL that can be fetched");
    // Chosen anew for each hop, since a redirect may change the scheme or host on which the choice
    // rests.
    const ProxyChoice proxy = choose_proxy(*url, env_);
    if (!proxy.problem.empty()) return fetch_fail(FetchError::Kind::Proxy, proxy.variable + ": " + proxy.problem);
    const Url& peer = proxy.proxy ? *proxy.proxy : *url;
    deadline += timeouts_.per_connection_ms();
    const std::int64_t left = deadline - monotonic_milliseconds();
    // The wait to connect is the shorter of the connect timeout and the time left; a deadline
    // already past gives 0, not a negative wait.
    auto tcp = TcpConnection::open(peer.host, peer.port,
                                   static_cast<int>(std::clamp<std::int64_t>(left, 0, timeouts_.connect_ms)));
    if (!tcp) return fetch_fail(tcp.error());
    tcp->set_deadline(deadline);

    std::unique_ptr<Channel> channel;
    std::string target = url->target;
    if (url->https) {
      if (proxy.proxy) {
        // A tunnel through the proxy: the TLS session is the server's, end to end.
        const std::string authority = url->host.find(':') != std::string::npos
                                          ? "[" + url->host + "]:" + std::to_string(url->port)
                                          : url->host + ":" + std::to_string(url->port);
        const std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" +
                                    proxy_authorization(*proxy.proxy) + "\r\n";
        if (auto ok = tcp->write_all(std::string_view(connect), timeouts_.idle_ms); !ok) return fetch_fail(ok.error());
        auto reply = read_head([&](std::span<char> b) -> FetchResult<std::size_t> {
          auto n = tcp->read_some(b, timeouts_.idle_ms);
          if (!n) return fetch_fail(n.error());
          return *n;
        });
        if (!reply) return std::unexpected(reply.error());
        // Any 2xx status opens the tunnel. Others, such as 407, fail as a proxy error that names
        // the variable the proxy came from.
        if (reply->first.status / 100 != 2)
          return std::unexpected(FetchError{.kind = FetchError::Kind::Proxy, .status = reply->first.status,
                                            .detail = proxy.variable});
      }
      // A failed load leaves this empty, so a later https fetch tries again.
      if (!ca_) {
        auto ca = CaStore::load(env_);
        if (!ca) return std::unexpected(ca.error());
        ca_ = std::move(*ca);
      }
      // The name handed to TLS is the URL's host even behind a proxy, so the session is not tied
      // to the proxy's name.
      auto tls = tls_channel(std::move(*tcp), url->host, *ca_, timeouts_);
      if (!tls) return std::unexpected(tls.error());
      channel = std::move(*tls);
    } else {
      // Through an HTTP proxy, a plain request names the whole URL.
      if (proxy.proxy) target = location;
      channel = plain_channel(std::move(*tcp), timeouts_);
    }
    // The body is asked for unencoded, as nothing here decompresses it. The proxy's credentials go
    // in for plain http alone: with https this request travels inside the tunnel and would carry
    // them to the server.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + url->authority() +
                                "\r\nUser-Agent: mendro-update\r\nAccept: */*\r\nAccept-Encoding: identity\r\n" +
                                (proxy.proxy && !url->https ? proxy_authorization(*proxy.proxy) : std::string()) +
                                "Connection: close\r\n\r\n";
    if (auto ok = channel->write_all(request); !ok) return ok;
    auto response = read_head([&](std::span<char> b) { return channel->read_some(b); });
    if (!response) return std::unexpected(response.error());
    const ResponseHead& head = response->first;
    // A redirect without a location falls through to the status checks and fails there.
    if (is_redirect(head.status) && !head.location.empty()) {
      if (redirects == kMaxRedirects) return fetch_fail(FetchError::Kind::TooManyRedirects);
      // Resolved against the URL of this hop, not the first one, so a relative location follows
      // the latest server.
      auto next = resolve_reference(location, head.location);
      if (!next) return fetch_fail(FetchError::Kind::BadResponse, "it redirects to " + head.location + ", which is no URL");
      location = std::move(*next);
      continue;
    }
    if (head.status == 404 || head.status == 410) return fetch_fail(FetchError::Kind::NotFound);
    // Only 200 promises the whole file; a 206, for one, would carry just a part.
    if (head.status != 200) return std::unexpected(FetchError{.kind = FetchError::Kind::HttpStatus, .status = head.status});
    return read_body(*channel, head, std::move(response->second), limit, sink);
  }
}

} // namespace mendro::update
