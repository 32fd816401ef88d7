// The one seam between the update and where its files come from: a directory or file:// URL (an
// offline bundle), or http:// and https:// (certificates verified against the system's CA store,
// the proxy of the environment, redirects followed, every step and the whole fetch bounded in time
// and every body in size). What it fetches is not trusted: the update verifies it against the embedded keys.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/environment.hpp"
#include "maintenance/update/ca_store.hpp"
#include "maintenance/update/channel.hpp"
#include "report/fetch_error.hpp"

namespace mendro::update {

// Where fetched bytes go, as they arrive.
class BodySink {
public:
  virtual ~BodySink() = default;
  // The body's length, once the source tells it (before the first bytes), or nullopt.
  virtual void expect(std::optional<std::uint64_t> size) { (void)size; }
  virtual FetchResult<> take(std::string_view bytes) = 0;
};

// The sink that keeps the bytes.
class StringSink final : public BodySink {
public:
  FetchResult<> take(std::string_view bytes) override {
    bytes_.append(bytes);
    return {};
  }
  std::string& bytes() { return bytes_; }

private:
  std::string bytes_;
};

// Redirects followed for one file before it counts as a loop.
inline constexpr int kMaxRedirects = 5;

class Transport {
public:
  Transport(const Environment& env, Timeouts timeouts) : env_(env), timeouts_(timeouts) {}
  // LOCATION's bytes into SINK: at most LIMIT of them (TooLarge beyond, before anything past the
  // limit reaches SINK).
  FetchResult<> fetch(const std::string& location, std::uint64_t limit, BodySink& sink);

private:
  FetchResult<> fetch_file(std::string_view path, std::uint64_t limit, BodySink& sink);
  FetchResult<> fetch_http(std::string location, std::uint64_t limit, BodySink& sink);
  // fetch_http's steps, each connection's waits ending by DEADLINE_MS, which grows by the
  // allowance of each connection it opens.
  FetchResult<> fetch_http_by(std::string location, std::uint64_t limit, BodySink& sink, std::int64_t& deadline_ms);
  const Environment& env_;
  Timeouts timeouts_;
  std::optional<CaStore> ca_; // loaded at the first https:// request
};

// Whether LOCATION is fetched over the network (http:// or https://) rather than read from a file.
bool is_network_location(std::string_view location);

} // namespace mendro::update
