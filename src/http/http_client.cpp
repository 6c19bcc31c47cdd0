/*
 * Builds outbound HTTP clients and carries each request from validation through redirects to a
 * response. send and get buffer the body while HttpClient::open hands back a stream; all go
 * through Impl::open, which checks the request and then loops over hops. Each hop runs through
 * exchange, which takes a pooled connection or opens one, and send_on, which writes the request
 * and parses the response head. One total deadline spans the loop, while attempt and connect
 * deadlines start afresh per hop. The shared Impl holds the configuration, TLS context and pool.
 */
#include "http/http_client.hpp"

#include <algorithm>
#include <filesystem>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "http/internal/exchange.hpp"
#include "http/internal/response_stream.hpp"

namespace verided::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using detail::Clock;
using detail::Connection;
using detail::Deadline;
using detail::display_url;
using detail::ExchangeError;
using detail::Hop;
using detail::io_error;
using detail::Parser;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kDefaultMaxRedirects = 9;

Deadline deadline_in(std::optional<std::chrono::milliseconds> d, std::string_view what) {
  if (!d) return {};
  return {Clock::now() + *d, what, *d};
}

bool is_http_scheme(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

bool has_usable_host(const url::Url& u) {
  if (!u.host()) return false;
  auto kind = u.host()->kind();
  return kind == url::HostKind::Domain || kind == url::HostKind::Ipv4 ||
         kind == url::HostKind::Ipv6;
}

// A CR or LF inside a value would end its line on the wire and let the rest be read as another
// header.
bool is_field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Ports are compared with defaults filled in, so an https URL with port 443 written out matches
// one without; http and https on one host differ.
bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() &&
         a.port_or_default() == b.port_or_default();
}

// Whether a hop sends a credential that a redirect could carry to another origin.
bool hop_carries_credential(const Hop& hop) {
  if (hop.url.has_credentials()) return true;
  for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization"})
    if (hop.headers.contains(name)) return true;
  return false;
}

// The rule used when the configuration installs none: http(s) targets only, at
// most nine redirects.
RedirectDecision default_redirect_rule(const RedirectAttempt& attempt) {
  // previous already includes the URL that just redirected: the ninth redirect arrives with 9
  // entries and passes, the tenth with 10 and is refused. The scheme test is left to Impl::open,
  // which applies it after any policy.
  if (attempt.previous.size() > kDefaultMaxRedirects) return "redirect refused: too many redirects";
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// HttpClient

struct HttpClient::Impl {
  HttpClientConfig config;
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<Resolver> redirect_resolver;  // null: `resolver` judges the redirect hops too
  std::shared_ptr<Resolver> proxy_resolver;
  // Null in a client made by failing, as are the resolvers; open must return failure before
  // anything reads them.
  std::unique_ptr<asio::ssl::context> tls;
  std::shared_ptr<detail::Pool> pool;
  std::optional<HttpError> failure;  // set for a client that sends nothing

  asio::awaitable<Result<std::unique_ptr<ResponseStream::Impl>, HttpError>> open(Request request,
                                                                                 bool buffered);

 private:
  asio::awaitable<Result<std::unique_ptr<Parser>, ExchangeError>> send_on(Connection& conn,
                                                                          const Hop& hop,
                                                                          const Deadline& d);
  asio::awaitable<Result<std::unique_ptr<ResponseStream::Impl>, HttpError>> exchange(
      const Hop& hop, bool redirected, const Deadline& hop_deadline, const Deadline& connect_deadline);
};

namespace {

Result<void, std::string> load_system_roots(asio::ssl::context& tls) {
  boost::system::error_code ec;
  // OpenSSL's own default locations come first; the directory is added on top where it exists, and
  // its absence is no error.
  tls.set_default_verify_paths(ec);
  if (ec) return unexpected(fmt::format("cannot load the system trust roots: {}", ec.message()));
  std::error_code fs_ec;
  if (std::filesystem::is_directory("/etc/ssl/certs", fs_ec)) {
    tls.add_verify_path("/etc/ssl/certs", ec);
    if (ec) return unexpected(fmt::format("cannot load the system trust roots: {}", ec.message()));
  }
  return {};
}

// The system roots, loaded once per process into a store that every client without extra
// roots references (OpenSSL stores are reference-counted and locked internally).
Result<X509_STORE*, std::string> system_root_store() {
  // Initialising a function-local static runs once even when threads race here, and its result, a
  // failure included, is what later calls return.
  static const Result<X509_STORE*, std::string> store = []() -> Result<X509_STORE*, std::string> {
    asio::ssl::context loader(asio::ssl::context::tls_client);
    if (auto loaded = load_system_roots(loader); !loaded) return unexpected(loaded.error());
    X509_STORE* roots = SSL_CTX_get_cert_store(loader.native_handle());
    X509_STORE_up_ref(roots);  // outlives the loader's context, for the whole process
    return roots;
  }();
  return store;
}

}  // namespace

Result<HttpClient, HttpError> HttpClient::build(HttpClientConfig config) {
  auto impl = std::make_shared<Impl>();
  auto build_error = [](std::string cause) {
    return unexpected(HttpError(HttpError::Kind::Build, "cannot build the HTTP client",
                                {std::move(cause)}));
  };
  impl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  auto& tls = *impl->tls;
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  tls.set_verify_mode(asio::ssl::verify_peer);
  boost::system::error_code ec;
  if (config.tls.system_roots && config.tls.extra_roots_pem.empty()) {
    // The common case shares one store of the system roots: reading the bundle costs tens
    // of milliseconds, far more than the rest of building a client.
    auto shared = system_root_store();
    if (!shared) return build_error(shared.error());
    // set1 takes a reference of its own, so freeing this context leaves the shared store alive for
    // other clients.
    SSL_CTX_set1_cert_store(tls.native_handle(), *shared);
  } else if (config.tls.system_roots) {
    // With extra roots the client fills a private store: adding them to the shared one would make
    // the other clients using it trust them too.
    if (auto loaded = load_system_roots(tls); !loaded) return build_error(loaded.error());
  }
  // With system_roots off, these are the only trusted roots; if the list is empty too, no server
  // certificate can be verified.
  for (const auto& pem : config.tls.extra_roots_pem) {
    tls.add_certificate_authority(asio::buffer(pem), ec);
    if (ec) return build_error(fmt::format("invalid root certificate: {}", ec.message()));
  }
  // Checked once here, because open validates just the request's own headers.
  for (const auto& h : config.default_headers) {
    if (!is_token(h.name) || !is_field_value(h.value)) {
      return build_error(fmt::format("invalid default header '{}'", h.name));
    }
  }
  impl->resolver = config.resolver ? config.resolver : system_resolver();
  impl->redirect_resolver = config.redirect_resolver;
  impl->proxy_resolver = config.proxy_resolver ? config.proxy_resolver : system_resolver();
  impl->pool = std::make_shared<detail::Pool>(config.max_idle_per_host, config.idle_timeout);
  // Moved last: the lines above still read from config.
  impl->config = std::move(config);
  return HttpClient(std::move(impl));
}

HttpClient HttpClient::failing(HttpError error) {
  auto impl = std::make_shared<Impl>();
  // Needed although nothing is sent, because connections_opened and idle_connections dereference
  // the pool.
  impl->pool = std::make_shared<detail::Pool>(0, std::chrono::milliseconds(0));
  impl->failure = std::move(error);
  return HttpClient(std::move(impl));
}

const HttpClientConfig& HttpClient::config() const { return impl_->config; }
std::uint64_t HttpClient::connections_opened() const { return impl_->pool->opened.load(); }
std::size_t HttpClient::idle_connections() const { return impl_->pool->idle_count(); }

asio::awaitable<Result<ResponseStream, HttpError>> HttpClient::open(Request request) {
  auto impl = impl_;  // the client may be dropped while the request runs
  auto r = co_await impl->open(std::move(request), false);
  if (!r) co_return unexpected(std::move(r.error()));
  co_return ResponseStream(std::move(*r));
}

asio::awaitable<Result<Response, HttpError>> HttpClient::send(Request request) {
  auto impl = impl_;
  auto r = co_await impl->open(std::move(request), true);
  if (!r) co_return unexpected(std::move(r.error()));
  auto& s = **r;
  auto body = co_await s.read_to_end();
  if (!body) co_return unexpected(std::move(body.error()));
  Response out;
  out.status = s.status;
  out.reason = std::move(s.reason);
  out.headers = std::move(s.headers);
  out.body = std::move(*body);
  out.url = std::move(s.url);
  co_return out;
}

asio::awaitable<Result<Response, HttpError>> HttpClient::get(std::string text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) {
    co_return unexpected(HttpError(HttpError::Kind::InvalidRequest, "invalid request",
                                   {fmt::format("invalid URL: {}", url::message(parsed.error()))}));
  }
  co_return co_await send(Request("GET", std::move(*parsed)));
}

asio::awaitable<Result<std::unique_ptr<Parser>, ExchangeError>> HttpClient::Impl::send_on(
    Connection& conn, const Hop& hop, const Deadline& d) {
  const url::Url& u = hop.url;
  auto written = co_await detail::write_request(conn, hop, config.default_headers, d);
  if (!written) co_return unexpected(std::move(written.error()));
  boost::system::error_code ec;
  while (true) {
    // A parser handles a single message, so each interim response needs a fresh one for the head
    // that follows.
    auto parser = std::make_unique<Parser>();
    parser->header_limit(kHeaderLimit);
    // Lifts Beast's built-in body limit; exchange passes max_response_body to the stream instead.
    parser->body_limit(boost::none);
    // A HEAD response may announce a Content-Length yet sends no body; without skip the parser
    // would wait for those bytes.
    if (hop.method == "HEAD") parser->skip(true);
    while (!parser->is_header_done()) {
      auto reading = detail::read_some_into(conn, *parser);
      ec = co_await std::move(reading);
      if (ec) break;
    }
    if (ec) {
      // stale marks a failure before any byte reached this parser, and only for a request without
      // a streamed body, since a partly consumed stream cannot be sent again from its start.
      // exchange decides whether to retry.
      bool stale = !parser->got_some() && !hop.body_stream;
      co_return unexpected(ExchangeError{io_error(ec, u, d), stale});
    }
    int status = static_cast<int>(parser->get().result_int());
    // Interim responses (100 Continue, 103 Early Hints) precede the real one.
    if (status >= 100 && status < 200 && status != 101) continue;
    co_return parser;
  }
}

asio::awaitable<Result<std::unique_ptr<ResponseStream::Impl>, HttpError>>
HttpClient::Impl::exchange(const Hop& hop, bool redirected, const Deadline& hop_deadline,
                           const Deadline& connect_deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto& context = asio::query(executor, asio::execution::context);
  std::optional<url::Url> proxy = config.proxy ? config.proxy(hop.url) : std::nullopt;
  const std::string key = proxy ? detail::proxied_pool_key(hop.url, *proxy) : detail::pool_key(hop.url);
  // Needs both a redirect and a separate resolver: the first hop uses the main one even when
  // redirect_resolver is set, and a null redirect_resolver leaves later hops on it too.
  const bool own_redirect_guard = redirected && redirect_resolver;
  const std::shared_ptr<Resolver>& resolver = own_redirect_guard ? redirect_resolver : this->resolver;
  if (proxy || own_redirect_guard) {
    // A redirect target is judged by its own guard before a pooled connection to it (one a
    // first hop to that host left) could carry the request past it.
    // The proxy connects by name, so the target is judged here, on every hop: a host the
    // resolver refuses, or one it cannot resolve, never reaches the proxy.
    auto judging = detail::judge_target(resolver, hop.url, connect_deadline);
    auto judged = co_await std::move(judging);
    if (!judged) co_return unexpected(std::move(judged.error()));
  }
  // Two passes at most: the second runs only after a reused connection failed as stale, and its
  // own failure is returned. Both share the deadlines given, so a retry adds no time.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> conn = pool->take(key, &context);
    if (!conn) {
      auto connecting = proxy ? detail::connect_via_proxy(proxy_resolver, *tls, hop.url, *proxy, connect_deadline)
                              : detail::connect(resolver, *tls, hop.url, connect_deadline, config.connect_override);
      auto opened = co_await std::move(connecting);
      if (!opened) co_return unexpected(std::move(opened.error()));
      conn = std::move(*opened);
      pool->opened.fetch_add(1, std::memory_order_relaxed);
    }
    auto parser = co_await send_on(*conn, hop, hop_deadline);
    if (!parser) {
      // A kept-alive connection may have been closed by the server just as it was
      // taken; the request is sent once more on a new connection. Not after a time-out:
      // the deadline has passed for the second attempt too.
      const ExchangeError& failed = parser.error();
      // A fresh connection that fails is not retried, since being closed while idle cannot explain
      // it.
      if (failed.stale && conn->reused && attempt == 0 && !failed.error.is_timeout()) continue;
      co_return unexpected(std::move(parser.error().error));
    }
    auto s = std::make_unique<ResponseStream::Impl>();
    s->pool = pool;
    s->context = &context;
    s->conn = std::move(conn);
    s->parser = std::move(*parser);
    const auto& head = s->parser->get();
    s->status = static_cast<int>(head.result_int());
    s->reason = std::string(head.reason());
    s->headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
    for (const auto& f : head) s->headers.add(std::string(f.name_string()), std::string(f.value()));
    s->max_body = config.max_response_body;
    co_return s;
  }
}

asio::awaitable<Result<std::unique_ptr<ResponseStream::Impl>, HttpError>> HttpClient::Impl::open(
    Request request, bool buffered) {
  if (failure) co_return unexpected(*failure);
  auto invalid = [](std::string cause) {
    return unexpected(HttpError(HttpError::Kind::InvalidRequest, "invalid request", {std::move(cause)}));
  };
  if (!is_http_scheme(request.url)) {
    co_return invalid(fmt::format("URL scheme '{}' is not http or https", request.url.scheme()));
  }
  if (!has_usable_host(request.url)) co_return invalid("URL has no host");
  if (!is_token(request.method)) co_return invalid(fmt::format("invalid method '{}'", request.method));
  for (const auto& h : request.headers) {
    if (!is_token(h.name) || !is_field_value(h.value)) {
      co_return invalid(fmt::format("invalid header '{}'", h.name));
    }
  }

  // Set once before the loop, so redirects do not extend it. The request's own timeout replaces
  // the configured one, even when it is longer.
  Deadline total = deadline_in(request.timeout ? request.timeout : config.timeout, "total");
  Hop hop{std::move(request.method), std::move(request.url), std::move(request.headers),
          std::move(request.body), std::move(request.body_stream)};
  std::vector<url::Url> previous;
  while (true) {
    // With a 10 s total and a 4 s attempt limit, a hop starting at 8 s ends at 10 s, not 12 s.
    Deadline hop_deadline =
        Deadline::earliest(total, deadline_in(config.attempt_timeout, "attempt"));
    Deadline connect_deadline =
        Deadline::earliest(hop_deadline, deadline_in(config.connect_timeout, "connect"));
    auto r = co_await exchange(hop, !previous.empty(), hop_deadline, connect_deadline);
    if (!r) co_return unexpected(std::move(r.error()));
    auto& s = **r;
    // A buffered body counts against the hop's limit; a streamed one may outlast it and is bound
    // by the total alone.
    s.deadline = buffered ? hop_deadline : total;

    const int status = s.status;
    // A view into s.headers, so r must stay alive until the target is parsed.
    auto location = s.headers.get("Location");
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect without Location is returned as an ordinary answer. So is a 307 or 308 to a
    // request with a streamed body: both ask for the same body again, and the stream has already
    // been consumed.
    if (!config.follow_redirects || !redirect || !location ||
        ((status == 307 || status == 308) && hop.body_stream)) {
      s.url = std::move(hop.url);  // the request is over: its URL goes with the answer
      co_return std::move(*r);
    }
    s.url = hop.url;

    // Parsed against hop.url, so a relative Location such as /login keeps the scheme and host that
    // answered.
    auto target = url::Url::parse(*location, hop.url);
    if (!target) {
      co_return unexpected(HttpError(
          HttpError::Kind::Protocol,
          fmt::format("invalid redirect from {}", display_url(hop.url)),
          {fmt::format("Location is not a valid URL: {}", url::message(target.error()))}));
    }
    // Added before the policy runs, because the redirect count relies on it; a non-empty list also
    // marks the next exchange as redirected.
    previous.push_back(hop.url);
    RedirectAttempt attempt{*target, previous, status, hop_carries_credential(hop)};
    RedirectDecision decision = config.redirect_policy ? config.redirect_policy(attempt)
                                                       : default_redirect_rule(attempt);
    // Runs after a custom policy too, so no policy can let a redirect reach another scheme or a
    // URL without a host.
    if (!decision && (!is_http_scheme(*target) || !has_usable_host(*target))) {
      decision = "redirect refused: target scheme is not http or https";
    }
    if (decision) {
      co_return unexpected(HttpError(HttpError::Kind::Refused,
                                     fmt::format("redirect from {} to {} was not followed",
                                                 display_url(hop.url), display_url(*target)),
                                     {std::move(*decision)}));
    }
    // Reading out the redirect's body can free its connection for the pool, where the next hop may
    // reuse it.
    co_await s.drain();

    // A 303 turns a PUT or POST into GET, 301 and 302 do so for POST only, and 307 and 308 keep
    // the method and body.
    if ((status == 303 && hop.method != "HEAD") ||
        ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.clear();
      hop.body_stream.reset();
      for (const char* name : {"Content-Type", "Content-Length", "Transfer-Encoding"}) {
        hop.headers.remove(name);
      }
    }
    // Credentials chosen for one origin are not handed to another.
    if (!same_origin(hop.url, *target)) {
      for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization"}) {
        hop.headers.remove(name);
      }
    }
    hop.url = std::move(*target);
  }
}

}  // namespace verided::http
