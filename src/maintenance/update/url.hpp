// The parts of an http:// or https:// URL that a request needs, and the URLs the update derives
// from the one embedded (its files beside the manifest, a redirect's target).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendro::update {

struct Url {
  bool https = false;
  std::string host;     // without brackets for an IPv6 literal
  std::uint16_t port = 0;
  std::string target;   // path and query, at least "/"
  std::string userinfo; // "user:password" before the host, for a proxy's authorisation
  // "host" or "host:port" as a Host header or a CONNECT names it.
  std::string authority() const;
};

// Nullopt for anything that is not an absolute http:// or https:// URL with a host (a port out of
// range, a fragment's "#" left in, control characters or spaces anywhere).
std::optional<Url> parse_url(std::string_view text);

// REFERENCE (a Location header: absolute, "//host/path", "/path" or relative) resolved against BASE.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

// The file NAME in the directory that LOCATION names (a URL or a path, with or without its last "/").
std::string beside(std::string_view location, std::string_view name);

} // namespace mendro::update
