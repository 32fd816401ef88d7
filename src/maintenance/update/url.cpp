/*
 * Splits http and https URLs into the parts a request needs and builds new URLs from old ones.
 * Parsing first refuses unusable characters, then cuts the text from the left: scheme, authority,
 * target, and within the authority the userinfo, host and port. Resolving a reference reuses that
 * parser on the base and again on the result, so what it returns has always parsed.
 */
#include "maintenance/update/url.hpp"

#include <algorithm>
#include <charconv>

namespace mendro::update {

namespace {

// The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and fail
// the first comparison.
bool usable_character(char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f && c != '#'; }

// Takes 1 to 65535 in at most five digits: "00080" gives 80, while "0", "65536" and "80a" are
// refused.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || text.size() > 5) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The scheme and "//" of TEXT, lower-cased: "http", "https" or empty.
std::string_view scheme_of(std::string_view text) {
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return {};
  std::string lower(text.substr(0, colon));
  std::ranges::transform(lower, lower.begin(), [](char c) { return static_cast<char>(c | 0x20); });
  // Literals are returned because a view of the local string would dangle.
  if (lower == "http") return "http";
  if (lower == "https") return "https";
  return {};
}

} // namespace

std::string Url::authority() const {
  // Only an IPv6 literal has a colon in its host, and it needs its brackets back: "::1" with port
  // 8080 gives "[::1]:8080".
  const bool v6 = host.find(':') != std::string::npos;
  std::string text = v6 ? "[" + host + "]" : host;
  if (port != (https ? 443 : 80)) text += ":" + std::to_string(port);
  return text;
}

std::optional<Url> parse_url(std::string_view text) {
  if (!std::ranges::all_of(text, usable_character)) return std::nullopt;
  const std::string_view scheme = scheme_of(text);
  if (scheme.empty()) return std::nullopt;
  Url url;
  url.https = scheme == "https";
  std::string_view rest = text.substr(text.find("://") + 3);
  // The authority ends here, before "@" and ":" are looked for, so that neither is picked up from
  // the path or query.
  const auto path_at = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_at);
  url.target = path_at == std::string_view::npos ? "/" : std::string(rest.substr(path_at));
  if (url.target.front() == '?') url.target.insert(0, "/");
  // The last "@" divides, so an earlier one stays part of the userinfo.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::string_view port_text;
  // Brackets are handled first, since the colons inside them do not introduce a port.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port_text = after.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else {
    const auto colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return std::nullopt;
    }
  }
  if (url.host.empty()) return std::nullopt;
  // Empty means that no colon was given: "host:" has already been refused above.
  if (port_text.empty()) {
    url.port = url.https ? 443 : 80;
  } else {
    auto port = parse_port(port_text);
    if (!port) return std::nullopt;
    url.port = *port;
  }
  return url;
}

// Whether REFERENCE begins with a scheme ("name:" before any "/", "?" or "#").
bool has_scheme(std::string_view reference) {
  const auto colon = reference.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view name = reference.substr(0, colon);
  auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  // A colon further on does not make a scheme: in "/a:b" the name would be "/a", and "/" is not
  // allowed in one.
  return letter(name[0]) && std::ranges::all_of(name, [&](char c) {
           return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
         });
}

std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference) {
  // An absolute reference is returned as written and the base is not looked at; another scheme, as
  // in "mailto:x", gives nullopt.
  if (has_scheme(reference)) return parse_url(reference) ? std::optional(std::string(reference)) : std::nullopt;
  const auto url = parse_url(base);
  if (!url || reference.empty()) return std::nullopt;
  // Rebuilt from host and port alone, so the base's userinfo is not carried into the result.
  const std::string origin = std::string(url->https ? "https://" : "http://") + url->authority();
  std::string resolved;
  if (reference.starts_with("//")) {
    resolved = std::string(url->https ? "https:" : "http:") + std::string(reference);
  } else if (reference.starts_with('/')) {
    resolved = origin + std::string(reference);
  } else {
    // Relative to the base's directory: its path up to the last "/" (the query left out).
    const std::string path = url->target.substr(0, url->target.find('?'));
    // With the target "/a/b?x=1/2" and the reference "c", the path is "/a/b", its directory "/a/"
    // and the result ends in "/a/c"; the slash in the query does not count.
    resolved = origin + path.substr(0, path.rfind('/') + 1) + std::string(reference);
  }
  // Catches what only the reference brings in, such as a space or the missing host of "///path".
  if (!parse_url(resolved)) return std::nullopt;
  return resolved;
}

std::string beside(std::string_view location, std::string_view name) {
  std::string joined(location);
  if (!joined.ends_with('/')) joined += '/';
  return joined + std::string(name);
}

} // namespace mendro::update
