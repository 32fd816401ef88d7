// The update's readers of what a server or the environment says: URLs and redirects, the proxy
// variables, an HTTP response's head and a chunked body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maintenance/update/http_response.hpp"
#include "maintenance/update/proxy.hpp"
#include "maintenance/update/url.hpp"

namespace mendro::update {
namespace {

// Runs the update's text readers on URLs, environment entries, response heads and chunked bodies
// built in memory, and compares what they return with expected values. Most tests walk a table or
// list in one loop and print the failing row's text as the label. The chunk tests mostly go
// through decode_chunks, which feeds one ChunkedDecoder piece by piece and joins what its callback
// receives; the last one also drives a decoder directly, to count a large body without storing it.
// Refusals are checked by error kind too where the reader gives one, so malformed input and input
// that merely stops early stay distinct.
TEST(UpdateUrl, ParsesHostPortAndTarget) {
  struct Case {
    std::string text;
    bool ok;
    // The defaults let a refused row end after ok, since the loop moves on before it reads the
    // other members.
    bool https = false;
    std::string host = "", target = "";
    int port = 0;
  };
  // The scheme is matched in either case while the host keeps its own; brackets and user:pw@ are
  // left out of the host, and "?q" straight after the host gets a "/" before it. Ports 0 and 65536
  // lie just outside the range on either side.
  const Case cases[] = {
      {"https://example.com", true, true, "example.com", "/", 443},
      {"HTTP://Example.com:8080/a/b?x=1", true, false, "Example.com", "/a/b?x=1", 8080},
      {"https://[::1]:4443/m", true, true, "::1", "/m", 4443},
      {"https://user:pw@proxy:3128", true, true, "proxy", "/", 3128},
      {"https://h?q", true, true, "h", "/?q", 443},
      {"https://h:0/", false}, {"https://h:65536/", false}, {"https://h:/", false}, {"https:///path", false},
      {"ftp://h/", false},     {"https://h/a b", false},    {"https://h/#frag", false}, {"h/path", false},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.text);
    // Stops the test on a mismatch, because the checks below dereference url.
    ASSERT_EQ(url.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(url->https, c.https) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
  }
  // authority() puts back the brackets that parsing took off the host, and drops a port that is
  // the scheme's default, as 80 is for http.
  EXPECT_EQ(parse_url("https://[::1]:4443/")->authority(), "[::1]:4443");
  EXPECT_EQ(parse_url("http://h:80/")->authority(), "h");
}

TEST(UpdateUrl, ResolvesRedirectsAndFilesBesideTheManifest) {
  // The query must not leak into the results: "next.json" replaces "manifest.json?sig=1" as a
  // whole and stays under /app/stable/.
  const std::string base = "https://cdn.example/app/stable/manifest.json?sig=1";
  EXPECT_EQ(resolve_reference(base, "https://other.example/x"), "https://other.example/x");
  // Only the scheme comes from the base here.
  EXPECT_EQ(resolve_reference(base, "//mirror.example/y"), "https://mirror.example/y");
  EXPECT_EQ(resolve_reference(base, "/root"), "https://cdn.example/root");
  EXPECT_EQ(resolve_reference(base, "next.json"), "https://cdn.example/app/stable/next.json");
  EXPECT_FALSE(resolve_reference(base, "ftp://x/"));
  EXPECT_FALSE(resolve_reference(base, ""));
  // Unlike resolve_reference, beside keeps the last segment ("dir"), adds a slash only where there
  // is none, and takes a plain path as well.
  EXPECT_EQ(beside("https://h/dir", "manifest.json"), "https://h/dir/manifest.json");
  EXPECT_EQ(beside("/srv/bundle/", "manifest.json"), "/srv/bundle/manifest.json");
}

TEST(UpdateProxy, FollowsTheVariablesAndNoProxy) {
  struct Case {
    std::vector<std::string> env;
    std::string target;
    std::string proxy; // host:port, or empty for none
    bool problem = false;
  };
  // The lower-case variable wins when both are set. A no_proxy name matches whole labels, so
  // example.com does not cover notexample.com, and an entry without a port covers 8443 too. A
  // proxy value that cannot be used gives a problem and no proxy, which keeps it apart from a
  // plain direct connection.
  const Case cases[] = {
      {{"https_proxy=http://p:3128"}, "https://h/", "p:3128"},
      {{"HTTPS_PROXY=p2:8080"}, "https://h/", "p2:8080"},
      {{"https_proxy=http://p:1", "HTTPS_PROXY=http://q:2"}, "https://h/", "p:1"},
      // A CGI server sets HTTP_PROXY from a request's header: only the lower-case one counts.
      {{"HTTP_PROXY=http://evil:1"}, "http://h/", ""},
      {{"http_proxy=http://p:3128"}, "http://h/", "p:3128"},
      {{"https_proxy=http://p:3128"}, "http://h/", ""},
      {{"https_proxy=http://p:3128", "NO_PROXY=.example.com"}, "https://cdn.example.com/", ""},
      {{"https_proxy=http://p:3128", "no_proxy=example.com:443"}, "https://example.com/", ""},
      {{"https_proxy=http://p:3128", "no_proxy=example.com"}, "https://notexample.com/", "p:3128"},
      {{"https_proxy=http://p:3128", "no_proxy=a, *"}, "https://h/", ""},
      {{"https_proxy=http://p:3128", "no_proxy=127.0.0.1"}, "https://127.0.0.1:8443/", ""},
      {{"https_proxy=https://p:3128"}, "https://h/", "", true},
      {{"https_proxy=::garbage"}, "https://h/", "", true},
  };
  for (const auto& c : cases) {
    // Environment is built from char* entries, so they point into this copy; storage must not
    // change once the pointers are taken and must outlive env.
    std::vector<std::string> storage = c.env;
    std::vector<char*> entries;
    for (auto& e : storage) entries.push_back(e.data());
    // The null pointer ends the list, as it does in environ.
    entries.push_back(nullptr);
    const Environment env{entries.data()};
    // The target is dereferenced unchecked, so every row needs one that parse_url accepts.
    const auto choice = choose_proxy(*parse_url(c.target), env);
    const std::string label = c.target + " with " + c.env.front();
    EXPECT_EQ(!choice.problem.empty(), c.problem) << label;
    EXPECT_EQ(choice.proxy ? choice.proxy->host + ":" + std::to_string(choice.proxy->port) : "", c.proxy) << label;
  }
}

TEST(UpdateHttp, ReadsTheHeadsServersWrite) {
  auto head = parse_response_head("HTTP/1.1 200 OK\r\ncontent-length: 42\r\nX: y\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_length, 42u);
  // The spaces around the value are trimmed, and HTTP/1.0 is taken as well as 1.1.
  head = parse_response_head("HTTP/1.0 302 Found\r\nLocation:  /next \r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->location, "/next");
  // Chunks carry the length; a Content-Length beside them is not believed.
  head = parse_response_head("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->chunked);
  EXPECT_FALSE(head->content_length);
  // The length runs through the blank line: 15 characters of status line and two CRLFs make 19,
  // with "body" left out. Without the blank line there is no length yet.
  EXPECT_EQ(response_head_length("HTTP/1.1 200 OK\r\n\r\nbody"), 19u);
  EXPECT_FALSE(response_head_length("HTTP/1.1 200 OK\r\n"));
}

TEST(UpdateHttp, RefusesHeadsThatLeaveTheBodyOpen) {
  // The lengths fail for different reasons: two that disagree, a sign, and twenty nines, which is
  // more than 64 bits hold.
  for (const char* bad : {
           "HTTP/2 200\r\n\r\n", "HTTP/1.1 20 OK\r\n\r\n", "HTTP/1.1 abc OK\r\n\r\n", "ICY 200 OK\r\n\r\n",
           "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
           "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
           "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
           "HTTP/1.1 200 OK\r\n folded: value\r\n\r\n", "HTTP/1.1 200 OK\r\nNo colon\r\n\r\n",
           "HTTP/1.1 200 OK\r\nBad name: v\r\n\r\n"}) {
    auto head = parse_response_head(bad);
    ASSERT_FALSE(head) << bad;
    EXPECT_EQ(head.error().kind, FetchError::Kind::BadResponse) << bad;
  }
}

// The body decoded from PIECES pushed one after another, or the failure.
FetchResult<std::string> decode_chunks(const std::vector<std::string>& pieces, std::uint64_t limit = 1 << 20) {
  ChunkedDecoder decoder(limit);
  std::string body;
  for (const auto& piece : pieces) {
    // The view is copied into body during the call, so nothing depends on the piece after feed
    // returns.
    auto used = decoder.feed(piece, [&](std::string_view d) -> FetchResult<> {
      body.append(d);
      return {};
    });
    if (!used) return std::unexpected(used.error());
  }
  // Asked only after the last piece: input that was well formed so far but lacks its end is
  // Truncated, not BadResponse.
  if (!decoder.done()) return fetch_fail(FetchError::Kind::Truncated);
  return body;
}

TEST(UpdateHttp, DecodesChunksSplitAnywhere) {
  // Sizes are hexadecimal: E is 14, the length of " in", two CRLFs and "chunks.". Those CRLFs are
  // data, so the decoder has to go by the size and not look for line ends.
  const std::string wire = "4;name=v\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nTrailer: t\r\n\r\n";
  // Every split into two pieces gives the same body.
  for (std::size_t at = 0; at <= wire.size(); ++at) {
    auto body = decode_chunks({wire.substr(0, at), wire.substr(at)});
    ASSERT_TRUE(body) << at;
    EXPECT_EQ(*body, "Wikipedia in\r\n\r\nchunks.") << at;
  }
  // The last size is 2^60, which fits in 64 bits but is far over the default limit of 1 MiB.
  for (const char* bad : {"x\r\n", "4\r\nWikiX\r\n", "4\r\nWiki\rX", "4\nWiki\r\n0\r\n\r\n", "\r\n",
                          "1000000000000000\r\n"}) {
    auto body = decode_chunks({bad});
    ASSERT_FALSE(body) << bad;
    EXPECT_EQ(body.error().kind, FetchError::Kind::BadResponse) << bad;
  }
  EXPECT_EQ(decode_chunks({"4\r\nWiki\r\n"}).error().kind, FetchError::Kind::Truncated);
}

TEST(UpdateHttp, BoundsTheFramingOfChunks) {
  // Trailer lines without end, and one byte of data per 4 KiB of extension: each line is short
  // enough, all of them together are not.
  std::string trailers = "0\r\n";
  while (trailers.size() < 200 * 1024) trailers += "x\r\n";
  // Each round is 4007 bytes for one byte of data, so 52 rounds pass 200 KiB with only 52 bytes of
  // body: the limit on data cannot be what refuses it.
  std::string extended;
  while (extended.size() < 200 * 1024) extended += "1;" + std::string(4000, 'e') + "\r\nd\r\n";
  for (const auto& wire : {trailers, extended}) {
    auto body = decode_chunks({wire});
    ASSERT_FALSE(body) << wire.substr(0, 8);
    EXPECT_EQ(body.error().kind, FetchError::Kind::BadResponse) << wire.substr(0, 8);
  }
  // A long body in the small chunks some servers write has more framing than the fixed part allows.
  const std::uint64_t limit = 64 << 20;
  // Hexadecimal 1000 is 4096, so each chunk has 8 bytes of framing; the 16384 chunks sent below
  // add up to 128 KiB of it.
  const std::string chunk = "1000\r\n" + std::string(4096, 'd') + "\r\n";
  ChunkedDecoder decoder(limit);
  std::uint64_t data = 0;
  auto count = [&](std::string_view d) -> FetchResult<> {
    data += d.size();
    return {};
  };
  // The last round brings the data to exactly the limit, which must still be accepted.
  for (std::uint64_t sent = 0; sent < limit; sent += 4096) ASSERT_TRUE(decoder.feed(chunk, count));
  ASSERT_TRUE(decoder.feed("0\r\n\r\n", count));
  EXPECT_TRUE(decoder.done());
  EXPECT_EQ(data, limit);
}

} // namespace
} // namespace mendro::update
