// The WebSocket transport over TLS: the handshake with the server's name or address
// verified, then the encrypted bytes.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/result_try.hpp"
#include "nodes/http/internal/websocket_transport.hpp"

namespace verided::nodes::http_nodes::websocket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

class TlsTransport final : public Transport {
 public:
  TlsTransport(Strand strand, asio::ssl::context& tls, std::shared_ptr<const void> keep)
      : stream_(strand, tls), keep_(std::move(keep)) {}

  asio::any_io_executor executor() override { return stream_.get_executor(); }

  asio::awaitable<Result<void, WebSocketError>> open(Destination destination) override {
    auto connecting = connect_tcp(beast::get_lowest_layer(stream_), destination);
    VERIDED_CO_TRY(connected, co_await std::move(connecting));
    verify_destination(destination);
    boost::system::error_code ec;
    co_await stream_.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return Result<void, WebSocketError>{};
    std::string cause = ec.message();
    const long verify = SSL_get_verify_result(stream_.native_handle());
    if (verify != X509_V_OK) cause += fmt::format(" ({})", X509_verify_cert_error_string(verify));
    co_return unexpected(WebSocketError(WebSocketError::Kind::Tls,
                                        fmt::format("TLS handshake with {} failed: {}", destination.authority, cause)));
  }

  void start_read(BufferRun<asio::mutable_buffer> run, ErasedHandler<IoSignature> handler) override {
    stream_.async_read_some(run, std::move(handler));
  }

  void start_write(BufferRun<asio::const_buffer> run, ErasedHandler<IoSignature> handler) override {
    stream_.async_write_some(run, std::move(handler));
  }

  void start_teardown(beast::role_type role, ErasedHandler<TeardownSignature> handler) override {
    using beast::websocket::async_teardown;
    async_teardown(role, stream_, std::move(handler));
  }

  void close() override { beast::get_lowest_layer(stream_).close(); }

 private:
  // The certificate must name the host: by address for an IP literal, else by name, which
  // also goes out as the server name indication.
  void verify_destination(const Destination& destination) {
    SSL* ssl = stream_.native_handle();
    if (destination.host_is_ip) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), destination.host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, destination.host.c_str());
      SSL_set1_host(ssl, destination.host.c_str());
    }
  }

  beast::ssl_stream<beast::tcp_stream> stream_;
  std::shared_ptr<const void> keep_;
};

}  // namespace

std::unique_ptr<Transport> make_tls_transport(Strand strand, asio::ssl::context& tls,
                                              std::shared_ptr<const void> keep) {
  return std::make_unique<TlsTransport>(strand, tls, std::move(keep));
}

}  // namespace verided::nodes::http_nodes::websocket_detail
