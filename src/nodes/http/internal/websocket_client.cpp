// The WebSocket client: TLS trust, the URL, resolution under the time-out, and the hop of
// every connection operation onto the connection's strand.
#include "nodes/http/internal/websocket_client.hpp"

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#include "core/result_try.hpp"
#include "nodes/http/internal/websocket_session.hpp"
#include "nodes/http/internal/websocket_transport.hpp"
#include "url/parse_error.hpp"
#include "url/url.hpp"

namespace verided::nodes::http_nodes {

namespace asio = boost::asio;
using websocket_detail::Clock;
using websocket_detail::Destination;
using websocket_detail::Strand;
using Session = WebSocketConnection::Session;

struct WebSocketClient::Impl {
  std::unique_ptr<asio::ssl::context> tls;
  std::shared_ptr<http::Resolver> resolver;
  std::optional<WebSocketError> failure;  // set for a client that connects nowhere
};

namespace {

using Addresses = Result<std::vector<http::IpAddr>, http::ResolveError>;

WebSocketError websocket_build_error(std::string cause) {
  return WebSocketError(WebSocketError::Kind::Build, std::move(cause));
}

Result<void, WebSocketError> load_trust(asio::ssl::context& tls, const http::TlsConfig& config) {
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  tls.set_verify_mode(asio::ssl::verify_peer);
  boost::system::error_code ec;
  if (config.system_roots) {
    tls.set_default_verify_paths(ec);
    std::error_code fs_ec;
    if (!ec && std::filesystem::is_directory("/etc/ssl/certs", fs_ec)) tls.add_verify_path("/etc/ssl/certs", ec);
    if (ec)
      return unexpected(websocket_build_error(fmt::format("cannot load the system trust roots: {}", ec.message())));
  }
  for (const auto& pem : config.extra_roots_pem) {
    tls.add_certificate_authority(asio::buffer(pem), ec);
    if (ec) return unexpected(websocket_build_error(fmt::format("invalid root certificate: {}", ec.message())));
  }
  return {};
}

Result<url::Url, WebSocketError> parse_websocket_url(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed)
    return unexpected(
        WebSocketError(WebSocketError::Kind::InvalidUrl, fmt::format("invalid URL: {}", url::message(parsed.error()))));
  if (parsed->scheme() != "ws" && parsed->scheme() != "wss")
    return unexpected(WebSocketError(WebSocketError::Kind::InvalidUrl,
                                     fmt::format("unsupported URL scheme '{}': expected ws or wss", parsed->scheme())));
  if (!parsed->host() || parsed->hostname().empty())
    return unexpected(WebSocketError(WebSocketError::Kind::InvalidUrl, "the URL names no host"));
  return *std::move(parsed);
}

Clock::time_point websocket_deadline(std::chrono::milliseconds timeout) {
  const Clock::time_point now = Clock::now();
  if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + timeout;
}

// Runs the resolver until the deadline. A resolution still running then is left to end
// on its own; its answer is dropped.
asio::awaitable<std::optional<Addresses>> resolve_before(std::shared_ptr<http::Resolver> resolver, url::Host host,
                                                         Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<Addresses>)>;
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::co_spawn(
      executor,
      [resolver, host, channel]() -> asio::awaitable<void> {
        auto lookup = resolver->resolve(host);
        auto answer = std::make_shared<Addresses>(co_await std::move(lookup));
        channel->try_send(boost::system::error_code{}, std::move(answer));
      },
      asio::detached);
  asio::steady_timer timer(executor, deadline);
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (channel->async_receive(asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(*std::get<0>(first));
}

Result<Destination, WebSocketError> destination_of(const url::Url& target, const Addresses& answer) {
  const std::string name = http::host_text(*target.host());
  if (!answer) {
    const http::ResolveError& e = answer.error();
    if (e.code == std::errc::permission_denied)
      return unexpected(
          WebSocketError(WebSocketError::Kind::Refused,
                         fmt::format("connection to '{}' refused by the egress guard: {}", name, e.message)));
    return unexpected(
        WebSocketError(WebSocketError::Kind::Dns, fmt::format("DNS resolution for '{}' failed: {}", name, e.message)));
  }
  if (answer->empty())
    return unexpected(
        WebSocketError(WebSocketError::Kind::Dns, fmt::format("DNS resolution for '{}' failed: no addresses", name)));
  const std::uint16_t port = target.port_or_default().value_or(80);
  Destination d;
  for (const auto& address : *answer) {
    if (const auto* v4 = std::get_if<url::Ipv4Address>(&address)) {
      d.endpoints.emplace_back(asio::ip::address_v4(v4->value), port);
    } else {
      d.endpoints.emplace_back(asio::ip::address_v6(std::get<url::Ipv6Address>(address).octets()), port);
    }
  }
  d.host = name;
  d.host_is_ip = target.host()->is_ip();
  d.authority = fmt::format("{}:{}", target.hostname(), port);
  d.host_field = target.port() ? fmt::format("{}:{}", target.hostname(), *target.port()) : target.hostname();
  d.target = target.path_and_query();
  return d;
}

std::shared_ptr<Session> websocket_session_for(const std::shared_ptr<const WebSocketClient::Impl>& impl,
                                               const url::Url& target, Strand strand) {
  if (target.scheme() == "wss")
    return websocket_detail::make_session(strand, websocket_detail::make_tls_transport(strand, *impl->tls, impl));
  return websocket_detail::make_session(strand, websocket_detail::make_tcp_transport(strand));
}

// On the new connection's strand: resolution, then the session's opening steps, all
// before the deadline.
asio::awaitable<Result<std::shared_ptr<Session>, WebSocketError>> open_session(
    std::shared_ptr<const WebSocketClient::Impl> impl, url::Url target, Clock::time_point deadline, Strand strand) {
  auto resolving = resolve_before(impl->resolver, *target.host(), deadline);
  std::optional<Addresses> answer = co_await std::move(resolving);
  if (!answer) co_return unexpected(WebSocketError(WebSocketError::Kind::Timeout, "timed out"));
  VERIDED_CO_TRY(destination, destination_of(target, *answer));
  std::shared_ptr<Session> session = websocket_session_for(impl, target, strand);
  session->arm(deadline);
  auto opening = session->open(std::move(*destination));
  auto opened = co_await std::move(opening);
  session->disarm();
  if (!opened) co_return unexpected(std::move(opened).error());
  co_return session;
}

asio::awaitable<Result<void, WebSocketError>> send_on(std::shared_ptr<Session> session, WebSocketMessage message) {
  auto sending = session->send(std::move(message));
  co_return co_await std::move(sending);
}

asio::awaitable<Result<std::optional<WebSocketMessage>, WebSocketError>> receive_on(std::shared_ptr<Session> session,
                                                                                    Clock::time_point deadline) {
  session->arm(deadline);
  auto receiving = session->receive();
  auto received = co_await std::move(receiving);
  session->disarm();
  co_return received;
}

asio::awaitable<Result<void, WebSocketError>> close_on(std::shared_ptr<Session> session, Clock::time_point deadline) {
  session->arm(deadline);
  auto closing = session->close();
  auto closed = co_await std::move(closing);
  session->disarm();
  co_return closed;
}

// Holds the client's state itself: the client may be dropped while this runs.
asio::awaitable<Result<WebSocketConnection, WebSocketError>> connect_with(
    std::shared_ptr<const WebSocketClient::Impl> impl, std::string url, std::chrono::milliseconds timeout) {
  VERIDED_CO_TRY(target, parse_websocket_url(url));
  if (impl->failure) co_return unexpected(*impl->failure);
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  auto opening = asio::co_spawn(strand, open_session(impl, std::move(*target), websocket_deadline(timeout), strand),
                                asio::use_awaitable);
  VERIDED_CO_TRY(session, co_await std::move(opening));
  co_return WebSocketConnection(std::move(*session));
}

}  // namespace

// ---------------------------------------------------------------------------
// WebSocketClient

Result<WebSocketClient, WebSocketError> WebSocketClient::build(WebSocketClientConfig config) {
  auto impl = std::make_shared<Impl>();
  impl->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  if (auto loaded = load_trust(*impl->tls, config.tls); !loaded) return unexpected(std::move(loaded).error());
  impl->resolver = config.resolver ? std::move(config.resolver) : http::system_resolver();
  return WebSocketClient(std::move(impl));
}

WebSocketClient WebSocketClient::failing(WebSocketError error) {
  auto impl = std::make_shared<Impl>();
  impl->failure = std::move(error);
  return WebSocketClient(std::move(impl));
}

asio::awaitable<Result<WebSocketConnection, WebSocketError>> WebSocketClient::connect(
    std::string url, std::chrono::milliseconds timeout) const {
  return connect_with(impl_, std::move(url), timeout);
}

// ---------------------------------------------------------------------------
// WebSocketConnection

WebSocketConnection::WebSocketConnection(std::shared_ptr<Session> session) : session_(std::move(session)) {}

WebSocketConnection::~WebSocketConnection() { release(); }

WebSocketConnection& WebSocketConnection::operator=(WebSocketConnection&& other) noexcept {
  if (this != &other) {
    release();
    session_ = std::move(other.session_);
  }
  return *this;
}

// The socket is closed on the session's strand, where its operations run.
void WebSocketConnection::release() {
  if (!session_) return;
  Strand strand = session_->strand();
  asio::post(strand, [session = std::move(session_)] { session->drop(); });
}

asio::awaitable<Result<void, WebSocketError>> WebSocketConnection::send(WebSocketMessage message) {
  return asio::co_spawn(session_->strand(), send_on(session_, std::move(message)), asio::use_awaitable);
}

asio::awaitable<Result<std::optional<WebSocketMessage>, WebSocketError>> WebSocketConnection::receive(
    std::chrono::milliseconds timeout) {
  return asio::co_spawn(session_->strand(), receive_on(session_, websocket_deadline(timeout)), asio::use_awaitable);
}

asio::awaitable<Result<void, WebSocketError>> WebSocketConnection::close(std::chrono::milliseconds timeout) {
  return asio::co_spawn(session_->strand(), close_on(session_, websocket_deadline(timeout)), asio::use_awaitable);
}

}  // namespace verided::nodes::http_nodes
