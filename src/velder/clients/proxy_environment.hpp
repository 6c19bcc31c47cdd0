// The proxy settings of the process environment, as the outbound client applies them:
// http_proxy / HTTP_PROXY for http targets, https_proxy / HTTPS_PROXY for https targets,
// all_proxy / ALL_PROXY for either, and no_proxy / NO_PROXY for the hosts that go direct.
// The environment is read when the rule is made, not on each request. Pure after that;
// the rule may be called from any thread.
#pragma once

#include <optional>
#include <string>

#include "http/client_config.hpp"

namespace verided::velder::clients {

// The settings as read; each proxy an http:// URL.
struct ProxyEnvironment {
  std::optional<url::Url> http;
  std::optional<url::Url> https;
  std::string no_proxy;

  // Reads the variables. The upper-case HTTP_PROXY is ignored when REQUEST_METHOD is set
  // (under CGI it can come from a request's "Proxy" header). A value without a scheme
  // is taken as http://; one with another scheme, or one that does not parse, is not used.
  static ProxyEnvironment read();

  // The proxy for a target, or nullopt to go direct. no_proxy holds comma-separated
  // entries: "*" for every host, a host name (matching it and its subdomains; a leading
  // "." or "*." is dropped), an IP address, or a CIDR range for IP-literal hosts.
  std::optional<url::Url> proxy_for(const url::Url& target) const;
  bool empty() const { return !http && !https; }
};

// A rule for the HTTP client, or null when no proxy is configured.
http::ProxyRule proxy_rule_from_environment();

}  // namespace verided::velder::clients
