// Opening a connection: resolving the host under the deadline, connecting and, for
// https, the TLS handshake with the host's name or address checked.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "http/internal/connection.hpp"

namespace verided::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

using ResolveOutcome = Result<std::vector<IpAddr>, ResolveError>;

// Runs the resolver under the deadline. A resolution still running when the
// deadline passes is left to finish on its own; its answer is dropped.
asio::awaitable<ResolveOutcome> resolve_until(std::shared_ptr<Resolver> resolver, url::Host host,
                                              Deadline deadline, bool& timed_out) {
  timed_out = false;
  if (deadline.none()) co_return co_await resolver->resolve(std::move(host));
  auto executor = co_await asio::this_coro::executor;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                              std::shared_ptr<ResolveOutcome>)>;
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::co_spawn(
      executor,
      [resolver, host, channel]() -> asio::awaitable<void> {
        auto outcome = std::make_shared<ResolveOutcome>(co_await resolver->resolve(host));
        channel->try_send(boost::system::error_code{}, std::move(outcome));
      },
      asio::detached);
  asio::steady_timer timer(executor, deadline.at);
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (channel->async_receive(asio::use_awaitable) ||
                         timer.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return std::move(*std::get<0>(first));
  timed_out = true;
  co_return unexpected(ResolveError{std::make_error_code(std::errc::timed_out), "timed out"});
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<Connection>, HttpError>> connect(
    std::shared_ptr<Resolver> resolver, asio::ssl::context& tls_context, url::Url target,
    Deadline deadline) {
  auto executor = co_await asio::this_coro::executor;
  const url::Host& host = *target.host();
  const std::string name = host_text(host);
  const std::uint16_t port = target.port_or_default().value_or(80);

  bool timed_out = false;
  auto resolved = co_await resolve_until(resolver, host, deadline, timed_out);
  if (timed_out) co_return unexpected(timeout_error(target, deadline));
  if (!resolved) {
    const auto& e = resolved.error();
    if (e.code == std::errc::permission_denied) {
      co_return unexpected(HttpError(HttpError::Kind::Refused,
                                     fmt::format("request to {} refused by the egress guard",
                                                 display_url(target)),
                                     {e.message}, e.code));
    }
    co_return unexpected(HttpError(HttpError::Kind::Dns,
                                   fmt::format("DNS resolution for '{}' failed", name),
                                   {e.message}, e.code));
  }
  std::vector<tcp::endpoint> endpoints;
  for (const auto& a : *resolved) {
    if (const auto* v4 = std::get_if<url::Ipv4Address>(&a)) {
      endpoints.emplace_back(asio::ip::address_v4(v4->value), port);
    } else {
      endpoints.emplace_back(asio::ip::address_v6(std::get<url::Ipv6Address>(a).octets()), port);
    }
  }
  if (endpoints.empty()) {
    co_return unexpected(HttpError(HttpError::Kind::Dns,
                                   fmt::format("DNS resolution for '{}' failed", name),
                                   {"no addresses"}));
  }

  auto stream = std::make_unique<beast::tcp_stream>(executor);
  if (deadline.none()) {
    stream->expires_never();
  } else {
    stream->expires_at(deadline.at);
  }
  boost::system::error_code ec;
  co_await stream->async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) co_return unexpected(timeout_error(target, deadline));
  if (ec) {
    co_return unexpected(HttpError(HttpError::Kind::Connect,
                                   fmt::format("cannot connect to {}", display_authority(target)),
                                   {ec.message()}, ec));
  }
  stream->socket().set_option(tcp::no_delay(true), ec);

  void* context = &asio::query(executor, asio::execution::context);
  std::string key = pool_key(target);
  if (target.scheme() != "https") {
    co_return std::make_unique<Connection>(std::move(key), context, std::move(stream));
  }

  auto tls = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(std::move(*stream),
                                                                     tls_context);
  SSL* ssl = tls->native_handle();
  if (host.is_ip()) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  co_await tls->async_handshake(asio::ssl::stream_base::client,
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) co_return unexpected(timeout_error(target, deadline));
  if (ec) {
    std::string cause = ec.message();
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) cause += fmt::format(" ({})", X509_verify_cert_error_string(verify));
    co_return unexpected(HttpError(HttpError::Kind::Tls,
                                   fmt::format("TLS handshake with {} failed",
                                               display_authority(target)),
                                   {cause}, ec));
  }
  co_return std::make_unique<Connection>(std::move(key), context, std::move(tls));
}

}  // namespace verided::http::detail
