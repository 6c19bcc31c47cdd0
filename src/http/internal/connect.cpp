// Opening a connection: resolving the host under the deadline, connecting and, for
// https, the TLS handshake with the host's name or address checked.
#include <cstdlib>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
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
  // Tells the caller that this deadline fired, which the error alone can't: a resolver may itself
  // report timed_out as its code. The caller awaits this coroutine while its own flag is alive, so
  // the reference stays valid.
  timed_out = false;
  if (deadline.none()) co_return co_await resolver->resolve(std::move(host));
  auto executor = co_await asio::this_coro::executor;
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                              std::shared_ptr<ResolveOutcome>)>;
  // Room for one message lets try_send store the answer even if nobody is receiving at that
  // moment. Shared ownership keeps the channel alive for the resolution when this coroutine has
  // already returned on a time-out.
  auto channel = std::make_shared<Channel>(executor, 1);
  // Captures by value, because the spawned resolution can outlive this coroutine's frame; a
  // reference to host or channel would dangle after a time-out.
  asio::co_spawn(
      executor,
      [resolver, host, channel]() -> asio::awaitable<void> {
        auto outcome = std::make_shared<ResolveOutcome>(co_await resolver->resolve(host));
        channel->try_send(boost::system::error_code{}, std::move(outcome));
      },
      asio::detached);
  asio::steady_timer timer(executor, deadline.at);
  using namespace asio::experimental::awaitable_operators;
  // The operator waits for the first of the two to succeed and cancels the other. Index 0 of the
  // resulting variant is the channel's answer, index 1 the timer. Cancelling the receive does not
  // stop the spawned resolution.
  auto first = co_await (channel->async_receive(asio::use_awaitable) ||
                         timer.async_wait(asio::use_awaitable));
  if (first.index() == 0) co_return std::move(*std::get<0>(first));
  timed_out = true;
  co_return unexpected(ResolveError{std::make_error_code(std::errc::timed_out), "timed out"});
}

}  // namespace

namespace {

using Stream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The target's addresses through the resolver, under the deadline: a refusal of the
// resolver is the egress guard's, any other failure a DNS one.
asio::awaitable<Result<std::vector<IpAddr>, HttpError>> resolve_target(std::shared_ptr<Resolver> resolver,
                                                                       url::Url target, Deadline deadline) {
  // The target must have a host: it is dereferenced without a check. The URL is taken by value, so
  // it stays in the coroutine frame across every suspension.
  const url::Host& host = *target.host();
  const std::string name = host_text(host);
  bool timed_out = false;
  auto resolving = resolve_until(std::move(resolver), host, deadline, timed_out);
  auto resolved = co_await std::move(resolving);
  // Tested before the result, since a time-out also arrives as an error and would otherwise be
  // reported below as a DNS failure.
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
  // A successful but empty answer becomes an error here, so callers that get a list can count on
  // at least one address to dial.
  if (resolved->empty()) {
    co_return unexpected(HttpError(HttpError::Kind::Dns,
                                   fmt::format("DNS resolution for '{}' failed", name),
                                   {"no addresses"}));
  }
  co_return std::move(*resolved);
}

// A TCP connection to the first of the addresses that answers; `peer` names the
// destination in messages.
asio::awaitable<Result<std::unique_ptr<Stream>, HttpError>> open_tcp(std::vector<IpAddr> addresses,
                                                                     std::uint16_t port, url::Url peer,
                                                                     Deadline deadline,
                                                                     ConnectOverride redirect = {}) {
  std::vector<tcp::endpoint> endpoints;
  for (const auto& resolved : addresses) {
    IpAddr a = resolved;
    std::uint16_t dialled = port;
    // The override sees each address after the resolver has accepted it and may replace both
    // address and port. Whatever it returns is dialled as is, without another pass through the
    // resolver.
    if (redirect) std::tie(a, dialled) = redirect(resolved, port);
    if (const auto* v4 = std::get_if<url::Ipv4Address>(&a)) {
      endpoints.emplace_back(asio::ip::address_v4(v4->value), dialled);
    } else {
      endpoints.emplace_back(asio::ip::address_v6(std::get<url::Ipv6Address>(a).octets()), dialled);
    }
  }
  auto stream = std::make_unique<Stream>(co_await asio::this_coro::executor);
  // Set before connecting, because the stream's limit applies to operations started afterwards. It
  // is one absolute time for all endpoints together, and it stays on the stream through
  // open_tunnel and start_tls until the Connection constructor calls expires_never.
  if (deadline.none()) {
    stream->expires_never();
  } else {
    stream->expires_at(deadline.at);
  }
  boost::system::error_code ec;
  // Endpoints are tried in order until one accepts; if none does, ec holds the error of the last
  // attempt. redirect_error delivers it in ec instead of throwing.
  co_await stream->async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) co_return unexpected(timeout_error(peer, deadline));
  if (ec) {
    co_return unexpected(HttpError(HttpError::Kind::Connect,
                                   fmt::format("cannot connect to {}", display_authority(peer)),
                                   {ec.message()}, ec));
  }
  // Sends small writes at once instead of holding them back for an acknowledgement. A failure here
  // only costs latency, so ec is not looked at again.
  stream->socket().set_option(tcp::no_delay(true), ec);
  co_return stream;
}

// TLS over the stream, with the target's name (or address) checked.
asio::awaitable<Result<std::unique_ptr<TlsStream>, HttpError>> start_tls(std::unique_ptr<Stream> stream,
                                                                          asio::ssl::context& tls_context,
                                                                          url::Url target, Deadline deadline) {
  const url::Host& host = *target.host();
  const std::string name = host_text(host);
  // The socket moves into the TLS stream together with its expiry, so the handshake runs under the
  // limit open_tcp set.
  auto tls = std::make_unique<TlsStream>(std::move(*stream), tls_context);
  SSL* ssl = tls->native_handle();
  // The expected identity must be in place before the handshake, which is when the certificate is
  // checked. An address is matched against the certificate's IP entries and sent without SNI,
  // which carries host names only.
  if (host.is_ip()) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    // Two separate jobs: the first call tells the server which certificate to present, the second
    // sets the name that certificate must match. Whether a mismatch ends the handshake depends on
    // the verify mode of tls_context.
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }
  boost::system::error_code ec;
  co_await tls->async_handshake(asio::ssl::stream_base::client,
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec == beast::error::timeout) co_return unexpected(timeout_error(target, deadline));
  if (ec) {
    std::string cause = ec.message();
    long verify = SSL_get_verify_result(ssl);
    // Adds the reason when certificate verification failed, for example " (certificate has
    // expired)". For other handshake failures the result is X509_V_OK and the cause stays as it
    // is.
    if (verify != X509_V_OK) cause += fmt::format(" ({})", X509_verify_cert_error_string(verify));
    co_return unexpected(HttpError(HttpError::Kind::Tls,
                                   fmt::format("TLS handshake with {} failed",
                                               display_authority(target)),
                                   {cause}, ec));
  }
  co_return tls;
}

// "Basic <base64 user:password>" from the proxy URL's credentials, or empty.
std::string proxy_credentials(const url::Url& proxy) {
  return proxy.has_credentials() ? basic_credentials(proxy) : std::string();
}

// Asks the proxy for a tunnel to the target: CONNECT, then a 2xx answer head.
asio::awaitable<Result<void, HttpError>> open_tunnel(Stream& stream, url::Url target, url::Url proxy,
                                                      Deadline deadline) {
  const std::string authority = display_authority(target);
  std::string request = fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n", authority);
  if (auto credentials = proxy_credentials(proxy); !credentials.empty()) {
    request += fmt::format("Proxy-Authorization: {}\r\n", credentials);
  }
  request += "\r\n";
  auto failed = [&](std::string cause, boost::system::error_code ec = {}) {
    return HttpError(HttpError::Kind::Connect,
                     fmt::format("proxy {} did not open a tunnel to {}", display_authority(proxy), authority),
                     {std::move(cause)}, ec);
  };
  boost::system::error_code ec;
  // The buffer only points into request, which must stay alive and unchanged until the write
  // completes; as a local it lives in the coroutine frame.
  auto writing = asio::async_write(stream, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(writing);
  if (ec == beast::error::timeout) co_return unexpected(timeout_error(target, deadline));
  if (ec) co_return unexpected(failed(ec.message(), ec));
  // The head only: the proxy says nothing more until the client starts TLS.
  constexpr std::size_t kHeadLimit = 16 * 1024;
  std::string head;
  // Caps the growth of head: 16384 bytes without a blank line end the read with an error, reported
  // as a failed tunnel.
  auto buffer = asio::dynamic_buffer(head, kHeadLimit);
  auto reading = asio::async_read_until(stream, buffer, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(reading);
  if (ec == beast::error::timeout) co_return unexpected(timeout_error(target, deadline));
  if (ec) co_return unexpected(failed(ec.message(), ec));
  // "HTTP/1.1 200 Connection established"
  const auto space = head.find(' ');
  // For the line above, space is 8 and atoi reads from index 9 up to the next space, giving 200.
  // An answer without a space or not starting with "HTTP/" gives 0, which the range check rejects.
  const int status = space == std::string::npos || head.compare(0, 5, "HTTP/") != 0
                         ? 0
                         : std::atoi(head.c_str() + space + 1);
  if (status < 200 || status > 299) {
    // Quotes the status line alone, such as "the proxy answered HTTP/1.1 407 Proxy Authentication
    // Required". The read succeeded, so head contains a '\r' to cut at.
    co_return unexpected(failed(fmt::format("the proxy answered {}", head.substr(0, head.find('\r')))));
  }
  co_return Result<void, HttpError>{};
}

}  // namespace

// Runs resolve_target, open_tcp and, for https, start_tls in turn, returning the first error
// unchanged. The deadline is a point in time, so a slow stage leaves less for the next.
asio::awaitable<Result<std::unique_ptr<Connection>, HttpError>> connect(
    std::shared_ptr<Resolver> resolver, asio::ssl::context& tls_context, url::Url target,
    Deadline deadline, ConnectOverride redirect) {
  auto executor = co_await asio::this_coro::executor;
  auto resolving = resolve_target(std::move(resolver), target, deadline);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return unexpected(std::move(resolved.error()));
  const std::uint16_t port = target.port_or_default().value_or(80);
  // The override affects only where the socket goes: the pool key, the SNI name, the certificate
  // check and the messages still come from target.
  auto opening = open_tcp(std::move(*resolved), port, target, deadline, std::move(redirect));
  auto stream = co_await std::move(opening);
  if (!stream) co_return unexpected(std::move(stream.error()));

  // The context's address serves as an identity: Pool::take hands a connection back only to a
  // caller passing the same pointer, and drop_context finds the ones to close by it.
  void* context = &asio::query(executor, asio::execution::context);
  std::string key = pool_key(target);
  if (target.scheme() != "https") {
    co_return std::make_unique<Connection>(std::move(key), context, std::move(*stream));
  }
  auto handshake = start_tls(std::move(*stream), tls_context, target, deadline);
  auto tls = co_await std::move(handshake);
  if (!tls) co_return unexpected(std::move(tls.error()));
  co_return std::make_unique<Connection>(std::move(key), context, std::move(*tls));
}

// Runs the same resolution as connect and drops the addresses, so the caller learns whether the
// target is refused, unresolvable or too slow without a socket being opened.
asio::awaitable<Result<void, HttpError>> judge_target(std::shared_ptr<Resolver> resolver, url::Url target,
                                                     Deadline deadline) {
  auto judging = resolve_target(std::move(resolver), std::move(target), deadline);
  auto judged = co_await std::move(judging);
  if (!judged) co_return unexpected(std::move(judged.error()));
  co_return Result<void, HttpError>{};
}

// Resolves and dials the proxy; the target's name is not resolved here. Failures up to the TCP
// connection therefore name the proxy, later ones the target.
asio::awaitable<Result<std::unique_ptr<Connection>, HttpError>> connect_via_proxy(
    std::shared_ptr<Resolver> proxy_resolver, asio::ssl::context& tls_context, url::Url target,
    url::Url proxy, Deadline deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto finding_proxy = resolve_target(std::move(proxy_resolver), proxy, deadline);
  auto proxy_addresses = co_await std::move(finding_proxy);
  if (!proxy_addresses) co_return unexpected(std::move(proxy_addresses.error()));
  auto opening = open_tcp(std::move(*proxy_addresses), proxy.port_or_default().value_or(80), proxy, deadline);
  auto stream = co_await std::move(opening);
  if (!stream) co_return unexpected(std::move(stream.error()));

  void* context = &asio::query(executor, asio::execution::context);
  std::string key = proxied_pool_key(target, proxy);
  if (target.scheme() != "https") {
    auto conn = std::make_unique<Connection>(std::move(key), context, std::move(*stream));
    // No CONNECT for plain requests: the connection may serve several targets, so it carries the
    // proxy mark and the credentials with it.
    conn->via_proxy = true;
    conn->proxy_authorization = proxy_credentials(proxy);
    co_return conn;
  }
  // open_tunnel only borrows the stream. Ownership stays here until the proxy has agreed, then
  // passes to start_tls.
  auto tunnelling = open_tunnel(**stream, target, proxy, deadline);
  auto tunnel = co_await std::move(tunnelling);
  if (!tunnel) co_return unexpected(std::move(tunnel.error()));
  // The handshake goes through the tunnel to the target itself, so the certificate is checked
  // against the target's name, not the proxy's.
  auto handshake = start_tls(std::move(*stream), tls_context, target, deadline);
  auto tls = co_await std::move(handshake);
  if (!tls) co_return unexpected(std::move(tls.error()));
  // via_proxy and proxy_authorization are left untouched: the credentials already went out with
  // CONNECT, and requests inside the tunnel go to the target.
  co_return std::make_unique<Connection>(std::move(key), context, std::move(*tls));
}

}  // namespace verided::http::detail
