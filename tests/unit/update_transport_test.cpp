// The update's transport against servers of the test's own on loopback: HTTPS verified against a
// CA the test made, plain HTTP, a proxy's tunnel, redirects, and servers that misbehave (drop,
// stall, send without end, answer with another status or with garbage); and offline bundles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maintenance/update/transport.hpp"
#include "support/files.hpp"
#include "support/update_server.hpp"

namespace mendro::update {
namespace {

using testutil::ScratchDir;
using testutil::UpdateServer;
using Kind = FetchError::Kind;

// An environment of exactly ENTRIES.
class TestEnv {
public:
  explicit TestEnv(std::vector<std::string> entries) : storage_(std::move(entries)) {}
  // Valid while this lives and until the next call.
  Environment env() const {
    pointers_.clear();
    for (auto& e : storage_) pointers_.push_back(const_cast<char*>(e.c_str()));
    pointers_.push_back(nullptr);
    return Environment{pointers_.data()};
  }

private:
  std::vector<std::string> storage_;
  mutable std::vector<char*> pointers_;
};

struct Fetched {
  FetchResult<> result;
  std::string body;
};

Fetched fetch(const std::string& location, std::uint64_t limit, const TestEnv& env,
              Timeouts timeouts = {.connect_ms = 20000, .idle_ms = 20000}) {
  const Environment e = env.env();
  Transport transport(e, timeouts);
  StringSink sink;
  auto result = transport.fetch(location, limit, sink);
  return {std::move(result), std::move(sink.bytes())};
}

class UpdateTransport : public ::testing::Test {
protected:
  void SetUp() override {
    ca_ = testutil::make_test_ca(dir_.path() / "pki");
    other_ = testutil::make_test_ca(dir_.path() / "pki", "other");
    body_ = std::string(200000, 'm') + "end";
    testutil::write_file(dir_.path() / "root/manifest.json", body_);
    testutil::write_file(dir_.path() / "root/small", "small");
    // The files the faults of EndsEveryMisbehaviourWithItsOwnFailure send, by the case's index.
    for (int i = 0; i < 10; ++i) testutil::write_file(dir_.path() / "root" / std::to_string(i), body_);
  }
  std::vector<std::string> serve(std::vector<std::string> faults = {}, const testutil::TestCa* ca = nullptr) {
    std::vector<std::string> args{"--root", dir_ / "root"};
    if (ca) args.insert(args.end(), {"--cert", ca->cert, "--key", ca->key});
    for (auto& f : faults) args.insert(args.end(), {"--fault", f});
    return args;
  }
  TestEnv trusting(const std::string& ca, std::vector<std::string> more = {}) const {
    more.push_back("SSL_CERT_FILE=" + ca);
    return TestEnv(std::move(more));
  }
  ScratchDir dir_;
  testutil::TestCa ca_, other_;
  std::string body_;
};

TEST_F(UpdateTransport, FetchesOverHttpsVerifiedAgainstTheStore) {
  UpdateServer server(serve({"/chunked.json=chunked", "/moved=redirect:manifest.json",
                             "/absolute=redirect:" + std::string("/small")},
                            &ca_));
  // SSL_CERT_DIR alone is a store too, as a directory of certificates.
  const TestEnv by_dir({"SSL_CERT_DIR=" + (dir_ / "nothing") + ":" + (dir_.path() / "pki").string()});
  for (const auto& [path, env] : std::vector<std::pair<std::string, TestEnv>>{
           {"/manifest.json", trusting(ca_.ca)}, {"/moved", trusting(ca_.ca)}, {"/manifest.json", by_dir}}) {
    auto got = fetch(server.url() + path, 1 << 20, env);
    ASSERT_TRUE(got.result) << path << " " << (env.env().lookup("SSL_CERT_DIR") ? "by directory" : "by file") << ": kind " << int(got.result.error().kind) << " " << got.result.error().detail;
    EXPECT_EQ(got.body, body_) << path;
  }
  std::filesystem::copy_file(dir_.path() / "root/manifest.json", dir_.path() / "root/chunked.json");
  auto chunked = fetch(server.url() + "/chunked.json", 1 << 20, trusting(ca_.ca));
  ASSERT_TRUE(chunked.result);
  EXPECT_EQ(chunked.body, body_);
  EXPECT_EQ(fetch(server.url() + "/absolute", 100, trusting(ca_.ca)).body, "small");
}

TEST_F(UpdateTransport, RefusesCertificatesTheStoreDoesNotVouchFor) {
  UpdateServer server(serve({}, &ca_));
  // Another CA's store; and the right CA but a name the certificate does not carry.
  auto untrusted = fetch(server.url() + "/small", 100, trusting(other_.ca));
  ASSERT_FALSE(untrusted.result);
  EXPECT_EQ(untrusted.result.error().kind, Kind::Certificate);
  EXPECT_NE(untrusted.result.error().detail.find("no CA of the store"), std::string::npos);
  // localhost reaches the same server, whose certificate names 127.0.0.1 only.
  auto misnamed = fetch("https://localhost:" + std::to_string(server.port()) + "/small", 100, trusting(ca_.ca));
  ASSERT_FALSE(misnamed.result);
  EXPECT_EQ(misnamed.result.error().kind, Kind::Certificate);
  EXPECT_NE(misnamed.result.error().detail.find("does not name localhost"), std::string::npos);
  auto no_store = fetch(server.url() + "/small", 100, TestEnv({"SSL_CERT_FILE=" + (dir_ / "missing.pem")}));
  ASSERT_FALSE(no_store.result);
  EXPECT_EQ(no_store.result.error().kind, Kind::NoCaStore);
}

TEST_F(UpdateTransport, TakesTheBundleAndTheDirectoriesOfTheEnvironmentTogether) {
  // The usual bundle holds one CA, a directory of the environment the other, the system's
  // directory of single certificates both.
  const std::string bundle = dir_ / "bundle.pem", listed = dir_ / "listed", system = dir_ / "system";
  std::filesystem::copy_file(ca_.ca, bundle);
  std::filesystem::create_directories(listed);
  std::filesystem::copy_file(other_.ca, listed + "/other.pem");
  std::filesystem::create_directories(system);
  std::filesystem::copy_file(ca_.ca, system + "/a.pem");
  std::filesystem::copy_file(other_.ca, system + "/b.pem");
  const std::string missing = dir_ / "missing.pem";
  const char* const bundles[] = {"/nonexistent/ca.crt", bundle.c_str()};
  const char* const none[] = {missing.c_str()};
  using Bundles = std::span<const char* const>;
  struct Case {
    std::vector<std::string> env;
    bool bundle_there;
    std::size_t certificates; // 0: NoCaStore
  };
  const Case cases[] = {
      {{}, true, 1},
      {{"SSL_CERT_DIR=" + listed}, true, 2},
      {{"SSL_CERT_FILE=", "SSL_CERT_DIR=" + listed}, true, 2},
      {{"SSL_CERT_FILE=" + other_.ca}, true, 1},
      {{"SSL_CERT_FILE=" + other_.ca, "SSL_CERT_DIR=" + system}, true, 3},
      // No bundle: the system's directory, unless the environment names a store of its own.
      {{"SSL_CERT_FILE="}, false, 2},
      {{"SSL_CERT_DIR="}, false, 2},
      {{"SSL_CERT_DIR=" + listed}, false, 1},
      {{"SSL_CERT_FILE=" + missing}, false, 0},
  };
  for (const auto& c : cases) {
    const TestEnv env(c.env);
    const CaPlaces places{c.bundle_there ? Bundles(bundles) : Bundles(none), system.c_str()};
    auto store = CaStore::load(env.env(), places);
    std::string label = c.bundle_there ? "with the bundle" : "without it";
    for (const auto& e : c.env) label += " " + e;
    if (c.certificates == 0) {
      ASSERT_FALSE(store) << label;
      EXPECT_EQ(store.error().kind, Kind::NoCaStore) << label;
    } else {
      ASSERT_TRUE(store) << label << ": " << store.error().detail;
      EXPECT_EQ(store->size(), c.certificates) << label;
    }
  }
}

TEST_F(UpdateTransport, EndsEveryMisbehaviourWithItsOwnFailure) {
  struct Case {
    std::string fault;
    std::uint64_t limit;
    Kind kind;
  };
  const Case cases[] = {
      {"/x=status:500", 100, Kind::HttpStatus},
      {"/missing.json=status:404", 100, Kind::NotFound},
      {"/x=endless", 1 << 20, Kind::TooLarge},
      {"/x=endless-chunked", 1 << 20, Kind::TooLarge},
      {"/x=drop:1000", 1 << 20, Kind::Truncated},
      {"/x=redirect:/x", 100, Kind::TooManyRedirects},
      {"/x=bytes:485454502f312e3120323030204f4b0d0a436f6e74656e742d4c656e6774683a20310d0a436f6e74656e742d4c656e6774683a20320d0a0d0a",
       100, Kind::BadResponse},
      {"/x=stall:10", 1 << 20, Kind::System},
  };
  std::vector<std::string> faults;
  for (const auto& c : cases) faults.push_back(c.fault);
  for (bool tls : {false, true}) {
    std::vector<std::string> one_each;
    // Each fault on a path of its own: the case's index.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      std::string f = cases[i].fault;
      one_each.push_back("/" + std::to_string(i) + f.substr(f.find('=')));
      if (f.find("redirect:/x") != std::string::npos) one_each.back() = "/" + std::to_string(i) + "=redirect:/" + std::to_string(i);
    }
    UpdateServer server(serve(one_each, tls ? &ca_ : nullptr));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // A stall ends by the idle timeout, which is short here: the server waits for the client.
      auto got = fetch(server.url(tls ? "https" : "http") + "/" + std::to_string(i), cases[i].limit, trusting(ca_.ca),
                       {.connect_ms = 20000, .idle_ms = 1500});
      ASSERT_FALSE(got.result) << cases[i].fault << (tls ? " over TLS" : "");
      EXPECT_EQ(got.result.error().kind, cases[i].kind) << cases[i].fault << (tls ? " over TLS" : "");
      if (cases[i].kind == Kind::TooLarge) {
        EXPECT_LE(got.body.size(), cases[i].limit);
      }
      if (cases[i].kind == Kind::System) {
        EXPECT_EQ(got.result.error().system, Error::ConnectionTimedOut);
      }
    }
  }
  // Nobody listens: refused at once.
  auto closed = fetch("http://127.0.0.1:1/x", 100, TestEnv({}));
  ASSERT_FALSE(closed.result);
  EXPECT_EQ(closed.result.error().system, Error::ConnectionRefused);
}

TEST_F(UpdateTransport, EndsAFetchThatTricklesPastItsDeadline) {
  // A byte every 50 ms never leaves the connection idle for a second, yet the 400 bytes would
  // take 20 seconds: more than the one second for the connection, one for the head and one for
  // the body of at most 1000 bytes.
  testutil::write_file(dir_.path() / "root/slow", std::string(400, 's'));
  for (bool tls : {false, true}) {
    UpdateServer server(serve({"/slow=trickle:50"}, tls ? &ca_ : nullptr));
    auto got = fetch(server.url(tls ? "https" : "http") + "/slow", 1000, trusting(ca_.ca),
                     {.connect_ms = 1000, .idle_ms = 1000});
    ASSERT_FALSE(got.result) << (tls ? "over TLS" : "plain");
    EXPECT_EQ(got.result.error().kind, Kind::TooSlow) << (tls ? "over TLS" : "plain");
    EXPECT_EQ(got.result.error().seconds, 3u);
    EXPECT_LT(got.body.size(), 400u);
  }
}

TEST_F(UpdateTransport, TunnelsThroughTheProxyOfTheEnvironment) {
  UpdateServer server(serve({}, &ca_));
  UpdateServer proxy({"--proxy"});
  UpdateServer refusing({"--proxy", "--fault", "CONNECT=status:407"});
  auto through = fetch(server.url() + "/small", 100, trusting(ca_.ca, {"https_proxy=http://u:p%40ss@127.0.0.1:" + std::to_string(proxy.port())}));
  ASSERT_TRUE(through.result) << int(through.result.error().kind);
  EXPECT_EQ(through.body, "small");
  auto refused = fetch(server.url() + "/small", 100, trusting(ca_.ca, {"HTTPS_PROXY=127.0.0.1:" + std::to_string(refusing.port())}));
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error().kind, Kind::Proxy);
  EXPECT_EQ(refused.result.error().status, 407);
  // NO_PROXY reaches the server directly past the refusing proxy.
  auto direct = fetch(server.url() + "/small", 100,
                      trusting(ca_.ca, {"https_proxy=http://127.0.0.1:" + std::to_string(refusing.port()), "NO_PROXY=127.0.0.1"}));
  ASSERT_TRUE(direct.result);
  // A plain request through an HTTP proxy names the whole URL.
  UpdateServer plain(serve());
  auto via = fetch(plain.url("http") + "/small", 100, TestEnv({"http_proxy=http://127.0.0.1:" + std::to_string(plain.port())}));
  ASSERT_TRUE(via.result);
  EXPECT_EQ(via.body, "small");
}

TEST_F(UpdateTransport, ReadsOfflineBundlesBoundedToo) {
  const TestEnv env({});
  for (const std::string& location : {dir_ / "root/small", "file://" + (dir_ / "root/small")}) {
    auto got = fetch(location, 100, env);
    ASSERT_TRUE(got.result) << location;
    EXPECT_EQ(got.body, "small");
  }
  EXPECT_EQ(fetch(dir_ / "root/manifest.json", 1000, env).result.error().kind, Kind::TooLarge);
  EXPECT_EQ(fetch(dir_ / "root/absent", 1000, env).result.error().kind, Kind::NotFound);
  EXPECT_EQ(fetch("file://relative/x", 1000, env).result.error().kind, Kind::BadLocation);
  EXPECT_EQ(fetch("ftp://h/x", 1000, env).result.error().kind, Kind::BadLocation);
}

} // namespace
} // namespace mendro::update
