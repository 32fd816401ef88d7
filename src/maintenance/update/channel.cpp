/*
 * Gives the updater one byte stream over two transports: a TCP connection as it is, or an mbedTLS
 * client session on top of it. For TLS, a Session is built, seeded, configured and taken through
 * the handshake before a channel is handed out, so a caller never holds one whose handshake
 * failed. Data then passes through mbedTLS, which reaches the socket by two callbacks. These leave
 * a socket error in the Session, where tls_failure finds it.
 */
#include "maintenance/update/channel.hpp"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <cstdio>
#include <optional>

#include "core/random.hpp"

// mbedTLS seeds its generator here (it has no entropy source of its own): the kernel's.
extern "C" int mbedtls_hardware_poll(void*, unsigned char* output, size_t size, size_t* length) {
  // The request is met in full or refused: mbedTLS counts *length bytes as gathered, so the length
  // is set only after the fill succeeded.
  if (!mendro::fill_random_bytes(std::span(output, size))) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
  *length = size;
  return 0;
}

namespace mendro::update {

namespace {

// Hands each call straight to the socket with the idle timeout and turns a socket error into a
// FetchError.
class PlainChannel final : public Channel {
public:
  PlainChannel(TcpConnection tcp, Timeouts timeouts) : tcp_(std::move(tcp)), timeouts_(timeouts) {}
  FetchResult<std::size_t> read_some(std::span<char> buffer) override {
    auto n = tcp_.read_some(buffer, timeouts_.idle_ms);
    if (!n) return fetch_fail(n.error());
    return *n;
  }
  FetchResult<> write_all(std::string_view data) override {
    if (auto ok = tcp_.write_all(data, timeouts_.idle_ms); !ok) return fetch_fail(ok.error());
    return {};
  }

private:
  TcpConnection tcp_;
  Timeouts timeouts_;
};

// The reasons mbedTLS gives for not accepting a certificate, in words.
std::string certificate_reasons(std::uint32_t flags, const std::string& host) {
  struct Reason {
    std::uint32_t flag;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {MBEDTLS_X509_BADCERT_EXPIRED, "it has expired"},
      {MBEDTLS_X509_BADCERT_FUTURE, "it is not valid yet"},
      {MBEDTLS_X509_BADCERT_NOT_TRUSTED, "no CA of the store signed it"},
      {MBEDTLS_X509_BADCERT_REVOKED, "it is revoked"},
      {MBEDTLS_X509_BADCERT_BAD_MD, "it is signed with a hash that is not accepted"},
      {MBEDTLS_X509_BADCERT_BAD_PK, "its key is of a kind that is not accepted"},
      {MBEDTLS_X509_BADCERT_BAD_KEY, "its key is too short"},
      {MBEDTLS_X509_BADCERT_KEY_USAGE, "it is not for a TLS server"},
      {MBEDTLS_X509_BADCERT_EXT_KEY_USAGE, "it is not for a TLS server"},
      {MBEDTLS_X509_BADCERT_MISSING, "the server sent none"},
      {MBEDTLS_X509_BADCERT_SKIP_VERIFY, "it was not verified"},
      {MBEDTLS_X509_BADCERT_OTHER, "it is not well formed"},
  };
  std::string text;
  // Joins the reasons with commas and skips one already there: the two key usage flags share a
  // text, and a certificate with both gets it once.
  auto add = [&](std::string_view reason) {
    if (text.find(reason) != std::string::npos) return;
    if (!text.empty()) text += ", ";
    text += reason;
  };
  // Kept out of the table because its text needs the host. It comes first: a wrong name on an
  // expired certificate gives "it does not name HOST, it has expired".
  if (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH) add("it does not name " + host);
  for (const auto& r : kReasons)
    if (flags & r.flag) add(r.text);
  return text.empty() ? "it was not accepted" : text;
}

// The state of one TLS session, in one allocation: mbedTLS keeps pointers into it.
struct Session {
  TcpConnection tcp;
  Timeouts timeouts;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ssl_config config;
  mbedtls_ssl_context ssl;
  std::optional<Error> io_error; // what the socket said, when a callback failed
  // Every context is initialised here, before any step that can fail, so the destructor can free
  // them however far the setup got.
  Session(TcpConnection t, Timeouts to) : tcp(std::move(t)), timeouts(to) {
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_ssl_config_init(&config);
    mbedtls_ssl_init(&ssl);
  }
  ~Session() {
    // Users go before what they use: ssl points to config, config to drbg, and drbg to entropy.
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&config);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

int send_callback(void* context, const unsigned char* data, size_t size) {
  auto& s = *static_cast<Session*>(context);
  if (auto ok = s.tcp.write_all(std::span(reinterpret_cast<const char*>(data), size), s.timeouts.idle_ms); !ok) {
    s.io_error = ok.error();
    // mbedTLS only needs a negative code to stop; the real cause travels in io_error.
    return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
  }
  // write_all has sent everything or failed, so a partial count is never reported.
  return static_cast<int>(size);
}

int receive_callback(void* context, unsigned char* data, size_t size) {
  auto& s = *static_cast<Session*>(context);
  auto n = s.tcp.read_some(std::span(reinterpret_cast<char*>(data), size), s.timeouts.idle_ms);
  if (!n) {
    s.io_error = n.error();
    return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
  }
  // A count of 0 is passed on as it is: mbedTLS takes it for the end of the connection and reports
  // MBEDTLS_ERR_SSL_CONN_EOF.
  return static_cast<int>(*n);
}

std::unexpected<FetchError> tls_failure(Session& s, int code, std::string_view during) {
  // Checked before the code, which after a failed callback is only the generic internal error and
  // would hide a timeout or a reset behind a TLS message.
  if (s.io_error) return fetch_fail(*s.io_error);
  if (code == MBEDTLS_ERR_SSL_CONN_EOF)
    return fetch_fail(FetchError::Kind::Truncated);
  // Short texts of the codes a server's misconfiguration or a middlebox gives most.
  std::string text;
  switch (code) {
    case MBEDTLS_ERR_SSL_HANDSHAKE_FAILURE: text = "the server and this launcher share no protocol version or cipher"; break;
    case MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE: text = "the server ended the handshake with an alert"; break;
    case MBEDTLS_ERR_SSL_INVALID_RECORD: text = "the server sent something that is not TLS"; break;
    case MBEDTLS_ERR_SSL_BAD_PROTOCOL_VERSION: text = "the server does not speak TLS 1.2"; break;
    default: {
      char hex[16];
      // mbedTLS codes are negative and written in hexadecimal, so the sign is taken off and
      // printed by hand: -27648 becomes "-0x6C00".
      std::snprintf(hex, sizeof hex, "-0x%04X", static_cast<unsigned>(-code));
      text = std::string("mbedTLS error ") + hex;
    }
  }
  return fetch_fail(FetchError::Kind::Tls, std::string(during) + ": " + text);
}

class TlsChannel final : public Channel {
public:
  explicit TlsChannel(std::unique_ptr<Session> session) : s_(std::move(session)) {}
  // Runs before s_ is destroyed, so the notice can still go out through send_callback. Its result
  // is dropped, as a destructor has nobody to tell.
  ~TlsChannel() override { (void)mbedtls_ssl_close_notify(&s_->ssl); }
  FetchResult<std::size_t> read_some(std::span<char> buffer) override {
    for (;;) {
      const int n = mbedtls_ssl_read(&s_->ssl, reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) return 0;
      // The callbacks never ask for a retry, but mbedTLS can by itself, after a message that
      // carries no application data; the read is then simply repeated.
      if (n == MBEDTLS_ERR_SSL_WANT_READ) continue;
      // A server that closes the connection without a close_notify ends the stream as well; a
      // body of known length is checked against it by the reader.
      if (n == MBEDTLS_ERR_SSL_CONN_EOF && !s_->io_error) return 0;
      return tls_failure(*s_, n, "reading");
    }
  }
  FetchResult<> write_all(std::string_view data) override {
    while (!data.empty()) {
      // One call may take less than it is given, since a record has a maximum size: if 16384 of
      // 20000 bytes are taken, the next pass offers the remaining 3616.
      const int n = mbedtls_ssl_write(&s_->ssl, reinterpret_cast<const unsigned char*>(data.data()), data.size());
      if (n < 0) return tls_failure(*s_, n, "writing");
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

private:
  std::unique_ptr<Session> s_;
};

} // namespace

std::unique_ptr<Channel> plain_channel(TcpConnection tcp, Timeouts timeouts) {
  return std::make_unique<PlainChannel>(std::move(tcp), timeouts);
}

FetchResult<std::unique_ptr<Channel>> tls_channel(TcpConnection tcp, const std::string& host, const CaStore& ca,
                                                  Timeouts timeouts) {
  // The session owns the connection from here on, so each early return below also releases the
  // contexts and the connection with it.
  auto s = std::make_unique<Session>(std::move(tcp), timeouts);
  // The handshake draws its random numbers from drbg, so seeding has to succeed first.
  if (mbedtls_ctr_drbg_seed(&s->drbg, mbedtls_entropy_func, &s->entropy, nullptr, 0) != 0)
    return fetch_fail(FetchError::Kind::Tls, "no random bytes could be had for it");
  if (mbedtls_ssl_config_defaults(&s->config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                  MBEDTLS_SSL_PRESET_DEFAULT) != 0)
    return fetch_fail(FetchError::Kind::Tls, "it could not be set up");
  mbedtls_ssl_conf_rng(&s->config, mbedtls_ctr_drbg_random, &s->drbg);
  mbedtls_ssl_conf_authmode(&s->config, MBEDTLS_SSL_VERIFY_REQUIRED);
  // mbedTLS keeps this pointer and copies no certificate, so the store must outlive any handshake
  // made with this configuration.
  mbedtls_ssl_conf_ca_chain(&s->config, ca.chain(), nullptr);
  // The host name serves twice: it is sent to the server, which may choose its certificate by it,
  // and it is the name that certificate must carry.
  if (mbedtls_ssl_setup(&s->ssl, &s->config) != 0 || mbedtls_ssl_set_hostname(&s->ssl, host.c_str()) != 0)
    return fetch_fail(FetchError::Kind::Tls, "it could not be set up");
  // The callbacks get the Session's bare address. It stays valid when the unique_ptr is moved into
  // the channel, because the object itself does not move. The last argument is null since
  // receive_callback applies the timeout itself.
  mbedtls_ssl_set_bio(&s->ssl, s.get(), send_callback, receive_callback, nullptr);
  for (;;) {
    const int rc = mbedtls_ssl_handshake(&s->ssl);
    if (rc == 0) break;
    if (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    // Told apart from other TLS failures so that the message can give the reasons, which mbedTLS
    // keeps as flags in the ssl context.
    if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED)
      return fetch_fail(FetchError::Kind::Certificate,
                        certificate_reasons(mbedtls_ssl_get_verify_result(&s->ssl), host));
    return tls_failure(*s, rc, "the handshake");
  }
  return std::unique_ptr<Channel>(std::make_unique<TlsChannel>(std::move(s)));
}

} // namespace mendro::update
