// A byte stream to a server: a TCP connection as it is, or TLS over one. The HTTP client reads and
// writes through this, whichever it is.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/net.hpp"
#include "maintenance/update/ca_store.hpp"
#include "report/fetch_error.hpp"

namespace mendro::update {

// How long a connection may take to open, and a read or write to make progress; and how long a
// whole fetch may take, so that a server sending a byte now and then cannot hold one for days:
// the connect and the idle timeout for each connection it opens (its handshake and the response's
// head included), and one idle timeout more for each 64 KiB it may bring, an average of 64 KiB per
// idle timeout at the least (2.2 kB/s by default).
struct Timeouts {
  static constexpr std::uint64_t kBytesPerIdle = 64 * 1024;
  int connect_ms = 15000;
  int idle_ms = 30000;
  std::int64_t per_connection_ms() const { return std::int64_t{connect_ms} + idle_ms; }
  std::int64_t for_body_ms(std::uint64_t limit) const {
    // Capped far beyond any file, so that the product stays within range.
    const std::uint64_t blocks =
        std::min<std::uint64_t>(limit / kBytesPerIdle + (limit % kBytesPerIdle != 0), std::uint64_t{1} << 31);
    return static_cast<std::int64_t>(blocks) * idle_ms;
  }
};

class Channel {
public:
  virtual ~Channel() = default;
  // What is there, at most BUFFER's size: 0 at the end of the stream.
  virtual FetchResult<std::size_t> read_some(std::span<char> buffer) = 0;
  virtual FetchResult<> write_all(std::string_view data) = 0;
};

std::unique_ptr<Channel> plain_channel(TcpConnection tcp, Timeouts timeouts);

// TLS over TCP, the handshake done: the server's chain verified against CA and its certificate
// naming HOST. Certificate names what was wrong with it; Tls any other failure of the handshake.
FetchResult<std::unique_ptr<Channel>> tls_channel(TcpConnection tcp, const std::string& host, const CaStore& ca,
                                                  Timeouts timeouts);

} // namespace mendro::update
