// The WebSocket transport over plain TCP, and the TCP connection both transports open.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <fmt/format.h>

#include "nodes/http/internal/websocket_transport.hpp"

namespace verided::nodes::http_nodes::websocket_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

asio::awaitable<Result<void, WebSocketError>> connect_tcp(beast::tcp_stream& stream, Destination destination) {
  boost::system::error_code ec;
  co_await stream.async_connect(destination.endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec)
    co_return unexpected(WebSocketError(WebSocketError::Kind::Connect,
                                        fmt::format("cannot connect to {}: {}", destination.authority, ec.message())));
  stream.socket().set_option(asio::ip::tcp::no_delay(true), ec);
  co_return Result<void, WebSocketError>{};
}

namespace {

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(Strand strand) : stream_(strand) {}

  asio::any_io_executor executor() override { return stream_.get_executor(); }

  asio::awaitable<Result<void, WebSocketError>> open(Destination destination) override {
    return connect_tcp(stream_, std::move(destination));
  }

  void start_read(BufferRun<asio::mutable_buffer> run, ErasedHandler<IoSignature> handler) override {
    stream_.async_read_some(run, std::move(handler));
  }

  void start_write(BufferRun<asio::const_buffer> run, ErasedHandler<IoSignature> handler) override {
    stream_.async_write_some(run, std::move(handler));
  }

  void start_teardown(beast::role_type role, ErasedHandler<TeardownSignature> handler) override {
    beast::websocket::async_teardown(role, stream_.socket(), std::move(handler));
  }

  void close() override { stream_.close(); }

 private:
  beast::tcp_stream stream_;
};

}  // namespace

std::unique_ptr<Transport> make_tcp_transport(Strand strand) { return std::make_unique<TcpTransport>(strand); }

}  // namespace verided::nodes::http_nodes::websocket_detail
