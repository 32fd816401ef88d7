// Which proxy a request goes through, by the variables that curl and most tools read: https_proxy
// or HTTPS_PROXY for https:// URLs, http_proxy for http:// ones (not HTTP_PROXY, which a CGI
// server sets from a request's "Proxy:" header), and no_proxy or NO_PROXY for the hosts reached
// directly.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/environment.hpp"
#include "maintenance/update/url.hpp"

namespace mendro::update {

struct ProxyChoice {
  std::optional<Url> proxy; // nullopt: directly
  std::string variable;     // the variable that named it
  std::string problem;      // not empty: the variable's value cannot be used, and why
};

ProxyChoice choose_proxy(const Url& target, const Environment& env);

// Whether HOST is among NO_PROXY's entries: "*", a host, a domain (with or without its leading
// dot, matching it and every name below it), an address; a ":port" on an entry is ignored.
bool bypasses_proxy(std::string_view host, std::string_view no_proxy);

} // namespace mendro::update
