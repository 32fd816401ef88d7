/*
 * Makes TCP connections on non-blocking sockets and moves bytes over them with bounded waits.
 * Opening resolves the host and tries its addresses in turn until one connects. Reading and
 * writing attempt the system call first and poll only when it would block, then try again. Each
 * such wait is limited by the caller's idle time and by the connection's deadline, if it has one.
 */
#include "core/net.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/retry.hpp"

namespace mendro {

namespace {

// Waits for EVENTS on FD for at most TIMEOUT_MS: false on a timeout, the failure of poll itself.
Result<bool> wait_for(int fd, short events, int timeout_ms, SysOp op) {
  pollfd p{.fd = fd, .events = events, .revents = 0};
  const int rc = retry_interrupted([&] { return ::poll(&p, 1, timeout_ms); });
  if (rc < 0) return sys_fail(op, errno);
  // An error or hang-up also makes poll return a positive count, so true means that the next call
  // on the socket will not block, not that it will succeed.
  return rc > 0;
}

// One address, within TIMEOUT_MS: the connected socket, or why not.
Result<Fd> connect_address(const addrinfo& address, int timeout_ms) {
  // Non-blocking from the start, so that connect returns at once and the poll below sets the time
  // limit.
  Fd fd(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol));
  if (!fd) return sys_fail(SysOp::Connect, errno);
  if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return sys_fail(SysOp::Connect, errno);
    auto ready = wait_for(fd.get(), POLLOUT, timeout_ms, SysOp::Connect);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return sys_fail(SysOp::Connect, ETIMEDOUT);
    // Becoming writable says only that the attempt is over. SO_ERROR tells how it ended, for
    // example with ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return sys_fail(SysOp::Connect, errno);
    if (error != 0) return sys_fail(SysOp::Connect, error);
  }
  // Requests are small and answered at once: no waiting for more to send.
  const int one = 1;
  (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The socket stays non-blocking, which the waits in read_some and write_all depend on.
  return fd;
}

} // namespace

Result<TcpConnection> TcpConnection::open(const std::string& host, std::uint16_t port, int connect_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const DecimalText service(port);
  const std::string service_text(service.view());
  const int rc = ::getaddrinfo(host.c_str(), service_text.c_str(), &hints, &found);
  if (rc != 0) {
    // errno describes the failure only for EAI_SYSTEM; the other codes are getaddrinfo's own.
    if (rc == EAI_SYSTEM) return sys_fail(SysOp::Connect, errno);
    if (rc == EAI_MEMORY) return fail(Error::SystemResources);
    return fail(Error::UnknownHostName);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  Error last = Error(Error::UnknownHostName);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // Each address gets the full time: three silent ones at 5000 ms take about 15 seconds. When
    // all fail, the last one's error is returned.
    auto fd = connect_address(*a, connect_ms);
    if (fd) return TcpConnection(std::move(*fd));
    last = fd.error();
  }
  return std::unexpected(last);
}

int TcpConnection::wait_ms(int idle_ms) const {
  if (!deadline_ms_) return idle_ms;
  const std::int64_t left = *deadline_ms_ - monotonic_milliseconds();
  // With 12000 ms left and an idle time of 30000 the wait is 12000. A deadline already passed
  // gives 0, since poll would take a negative timeout as waiting without end. idle_ms must not be
  // negative.
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, idle_ms));
}

Result<std::size_t> TcpConnection::read_some(std::span<char> buffer, int idle_ms) {
  for (;;) {
    const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    // For a buffer that is not empty, 0 means that the peer has closed its side.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return sys_fail(SysOp::Read, errno);
    auto ready = wait_for(fd_.get(), POLLIN, wait_ms(idle_ms), SysOp::Read);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return sys_fail(SysOp::Read, ETIMEDOUT);
  }
}

Result<> TcpConnection::write_all(std::span<const char> data, int idle_ms) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which would by default end the process.
    const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data = data.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return sys_fail(SysOp::Write, errno);
    // The idle time starts afresh at each wait, so a slow transfer that keeps moving is stopped
    // only by the deadline.
    auto ready = wait_for(fd_.get(), POLLOUT, wait_ms(idle_ms), SysOp::Write);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return sys_fail(SysOp::Write, ETIMEDOUT);
  }
  return {};
}

} // namespace mendro
