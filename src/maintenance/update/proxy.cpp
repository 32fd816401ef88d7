/*
 * Picks the proxy for a URL from the environment and decides which hosts go round it. choose_proxy
 * takes the first variable with a value, lets bypasses_proxy rule on the host, and only then
 * parses the value, so a malformed proxy does not matter to a host reached directly.
 */
#include "maintenance/update/proxy.hpp"

#include <algorithm>

namespace mendro::update {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ENTRY without a trailing ":port" (and the brackets of an IPv6 literal).
std::string_view entry_host(std::string_view entry) {
  // "[::1]:8080" gives "::1"; without a closing bracket the entry stays as it is.
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    return close == std::string_view::npos ? entry : entry.substr(1, close - 1);
  }
  const auto colon = entry.find(':');
  // More than one colon: a bare IPv6 literal, no port.
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
    return entry.substr(0, colon);
  return entry;
}

} // namespace

bool bypasses_proxy(std::string_view host, std::string_view no_proxy) {
  const std::string name = lower(host);
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    // With no comma left, substr takes the rest, and the next line empties the list, which ends
    // the loop.
    std::string_view entry = trim(no_proxy.substr(0, comma));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    if (entry == "*") return true;
    std::string domain = lower(entry_host(entry));
    while (domain.starts_with('.')) domain.erase(0, 1);
    // Skips what "a,,b" or a lone dot leaves, since an empty domain is a suffix of every name.
    if (domain.empty()) continue;
    if (name == domain) return true;
    if (name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

ProxyChoice choose_proxy(const Url& target, const Environment& env) {
  ProxyChoice choice;
  static constexpr const char* kHttps[] = {"https_proxy", "HTTPS_PROXY", nullptr};
  static constexpr const char* kHttp[] = {"http_proxy", nullptr};
  std::optional<std::string_view> value;
  for (const char* const* n = target.https ? kHttps : kHttp; *n; ++n) {
    value = env.lookup(*n);
    if (value && !value->empty()) {
      choice.variable = *n;
      break;
    }
    // An empty variable counts as unset, so an empty https_proxy still lets HTTPS_PROXY be used.
    value.reset();
  }
  if (!value) return choice;
  for (const char* n : {"no_proxy", "NO_PROXY"}) {
    auto list = env.lookup(n);
    // Either list can exempt the host. variable stays set here although proxy is empty, so proxy
    // is what tells a direct connection.
    if (list && bypasses_proxy(target.host, *list)) return choice;
  }
  // A proxy named without a scheme is an HTTP proxy, as curl takes it.
  std::string text(*value);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto proxy = parse_url(text);
  if (!proxy) {
    choice.problem = "it is not a URL of a proxy";
    return choice;
  }
  if (proxy->https) {
    choice.problem = "it names a proxy reached over TLS (https://), which this launcher does not speak; name the proxy's http:// address";
    return choice;
  }
  choice.proxy = std::move(*proxy);
  return choice;
}

} // namespace mendro::update
