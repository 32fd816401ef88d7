// TCP connections, for the update's transport: the name resolved through the C library, the
// connection and every read and write bounded in time, so that a dead or slow peer ends in a
// timeout rather than a hang.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/error.hpp"

namespace mendro {

class TcpConnection {
public:
  // Connects to HOST (a name or an address literal) at PORT, trying each address the resolver
  // gives, within CONNECT_MS for each. UnknownHostName when the name does not resolve.
  static Result<TcpConnection> open(const std::string& host, std::uint16_t port, int connect_ms);

  // From now on every wait ends by DEADLINE_MS (a time of monotonic_milliseconds()) as well:
  // past it, what would wait fails with ConnectionTimedOut at once.
  void set_deadline(std::int64_t deadline_ms) { deadline_ms_ = deadline_ms; }

  // Reads what is there, waiting at most IDLE_MS for the first byte: 0 at the end of the stream,
  // ConnectionTimedOut when nothing came.
  Result<std::size_t> read_some(std::span<char> buffer, int idle_ms);
  // Writes all of DATA, waiting at most IDLE_MS whenever the peer takes nothing.
  Result<> write_all(std::span<const char> data, int idle_ms);
  Result<> write_all(std::string_view data, int idle_ms) { return write_all(std::span(data.data(), data.size()), idle_ms); }

private:
  explicit TcpConnection(Fd fd) : fd_(std::move(fd)) {}
  // IDLE_MS, or less when the deadline comes sooner.
  int wait_ms(int idle_ms) const;
  Fd fd_;
  std::optional<std::int64_t> deadline_ms_;
};

} // namespace mendro
