// A byte stream to a server: a TCP connection as it is, or TLS over one. The HTTP client reads and
// writes through this, whichever it is.
#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/net.hpp"
#include "maintenance/update/ca_store.hpp"
#include "report/fetch_error.hpp"

namespace mendro::update {

// How long a connection may take to open, and a read or write to make progress.
struct Timeouts {
  int connect_ms = 15000;
  int idle_ms = 30000;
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
