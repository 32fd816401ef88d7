// Why a fetch of the update's files failed: the failure value the transport returns and the
// catalogue words.
#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "core/error.hpp"

namespace mendro {

struct FetchError {
  enum class Kind : std::uint8_t {
    System,           // a system call failed: SYSTEM says which and why
    BadLocation,      // the URL or path cannot be used: DETAIL says why
    NotFound,         // the file is not there (a 404 or 410, or no such file)
    HttpStatus,       // another status than 200: STATUS
    TooLarge,         // more than the most that is accepted: LIMIT
    Truncated,        // the connection ended before the body did
    BadResponse,      // not HTTP/1.x as it is written: DETAIL
    TooManyRedirects, // more redirects than are followed
    Tls,              // the TLS handshake or a record failed: DETAIL
    Certificate,      // the server's certificate was not accepted: DETAIL names the reasons
    NoCaStore,        // no CA certificates to verify against: DETAIL names where they were looked for
    Proxy,            // the proxy refused the tunnel (STATUS) or cannot be used (DETAIL)
    TooSlow,          // the fetch did not end within the SECONDS it may take
  };
  Kind kind = Kind::System;
  Error system{};
  int status = 0;
  std::uint64_t limit = 0;
  std::uint64_t seconds = 0;
  std::string detail{};
};

template <typename T = void>
using FetchResult = std::expected<T, FetchError>;

inline std::unexpected<FetchError> fetch_fail(FetchError::Kind kind, std::string detail = {}) {
  return std::unexpected(FetchError{.kind = kind, .detail = std::move(detail)});
}
inline std::unexpected<FetchError> fetch_fail(const Error& error) {
  return std::unexpected(FetchError{.kind = FetchError::Kind::System, .system = error});
}

} // namespace mendro
