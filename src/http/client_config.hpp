// HttpClientConfig: everything an HttpClient is built from: the DNS hook, the
// redirect rules, time limits, the connection pool, TLS trust and default
// headers. A plain value; the resolver and redirect policy it holds must be safe
// to call from many threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "http/headers.hpp"
#include "http/resolver.hpp"
#include "url/url.hpp"

namespace verided::http {

// One redirect the client is about to follow. `previous` holds the URL of the
// initial request first and the URL that answered with this redirect last.
struct RedirectAttempt {
  const url::Url& target;
  std::span<const url::Url> previous;
  int status;
  // Whether the hop that answered with this redirect carried a credential: an Authorization,
  // Cookie or Proxy-Authorization header, or a user name in its URL.
  bool carries_credential = false;
};

// nullopt: follow the redirect. A text: refuse it; the request fails with that
// text as the cause of its error.
using RedirectDecision = std::optional<std::string>;
using RedirectPolicy = std::function<RedirectDecision(const RedirectAttempt&)>;

struct TlsConfig {
  // Trust the system's roots (/etc/ssl/certs).
  bool system_roots = true;
  // Further trusted roots, PEM text (a private CA of a service).
  std::vector<std::string> extra_roots_pem;
};

// The HTTP proxy to send a request for `target` through, or nullopt to go direct. Plain
// http requests go to the proxy in absolute form; https ones through a CONNECT tunnel,
// with TLS to the target inside it. Only http:// proxy URLs are used.
using ProxyRule = std::function<std::optional<url::Url>(const url::Url& target)>;

// The socket actually dialled for an address the resolver gave and the target's port. The
// resolver (and a guard in it) still judges every host of every hop and TLS still checks the
// URL's host name; only the connection goes elsewhere. Tests use it to answer real host
// names from a local server.
using ConnectOverride = std::function<std::pair<IpAddr, std::uint16_t>(const IpAddr& address, std::uint16_t port)>;

struct HttpClientConfig {
  // Null: the system resolver. With a proxy, the target's host is still resolved
  // through it before anything is sent, so that a resolver which filters destinations
  // judges every target; a host it refuses or cannot resolve is not sent to the proxy.
  std::shared_ptr<Resolver> resolver;
  // Null: `resolver` resolves the redirect hops too. Set: it resolves, and judges, the host of
  // every hop after the first (a client whose first hop may reach an internal host keeps its
  // redirects off them); a pooled connection is reused for such a hop only once it has.
  std::shared_ptr<Resolver> redirect_resolver;
  // Null: every request goes direct.
  ProxyRule proxy;
  // Resolves the proxy's own host. Null: the system resolver.
  std::shared_ptr<Resolver> proxy_resolver;
  // Null: direct connections go to the resolved addresses themselves.
  ConnectOverride connect_override;
  // Null: follow http(s) redirects, at most nine per request.
  RedirectPolicy redirect_policy;
  // Off: a redirect response is returned to the caller as it is.
  bool follow_redirects = true;

  // The whole request: every hop, and reading the response body.
  std::optional<std::chrono::milliseconds> timeout;
  // One hop: connecting, sending the request and receiving the response head
  // (and the body, when the client buffers it).
  std::optional<std::chrono::milliseconds> attempt_timeout;
  // Opening one connection, TLS handshake included.
  std::optional<std::chrono::milliseconds> connect_timeout;

  // Sent with every request unless the request sets the same name.
  Headers default_headers;

  // Idle keep-alive connections kept per (scheme, host, port); 0 disables reuse.
  std::size_t max_idle_per_host = 32;
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(90)};

  // A buffered response body larger than this fails with BodyTooLarge.
  std::optional<std::size_t> max_response_body;

  TlsConfig tls;
};

}  // namespace verided::http
