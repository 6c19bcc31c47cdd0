// The WebSocket session: Beast's WebSocket stream over a transport, and the time-out
// guard that drops it.
#include "nodes/http/internal/websocket_session.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "nodes/http/internal/websocket_transport.hpp"

namespace verided::nodes::http_nodes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using websocket_detail::Clock;
using websocket_detail::Destination;
using websocket_detail::Strand;
using websocket_detail::Transport;
using websocket_detail::TransportStream;

// ---------------------------------------------------------------------------
// The guard

WebSocketConnection::Session::Session(Strand strand) : strand_(strand), guard_(strand) {}

WebSocketConnection::Session::~Session() = default;

void WebSocketConnection::Session::arm(Clock::time_point deadline) {
  const std::uint64_t generation = ++generation_;
  timed_out_ = false;
  if (deadline == Clock::time_point::max()) return;
  guard_.expires_at(deadline);
  guard_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self || self->generation_ != generation) return;
    self->timed_out_ = true;
    self->drop();
  });
}

void WebSocketConnection::Session::disarm() {
  ++generation_;
  guard_.cancel();
}

namespace {

WebSocketError websocket_io_error(const boost::system::error_code& ec) {
  return WebSocketError(WebSocketError::Kind::Io, ec.message());
}

WebSocketError websocket_timeout_error() { return WebSocketError(WebSocketError::Kind::Timeout, "timed out"); }

// How the server ending the connection without a close message shows: a plain end of
// file, or, over TLS, the end of the TCP stream with or without the TLS close alert.
bool websocket_stream_ended(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

class TransportSession final : public WebSocketConnection::Session {
 public:
  TransportSession(Strand strand, std::unique_ptr<Transport> transport)
      : Session(strand), ws_(std::move(transport)) {}

  asio::awaitable<Result<void, WebSocketError>> open(Destination destination) override {
    auto connecting = transport().open(destination);
    auto connected = co_await std::move(connecting);
    if (timed_out()) co_return unexpected(websocket_timeout_error());
    if (!connected) co_return unexpected(std::move(connected).error());
    websocket::response_type response;
    boost::system::error_code ec;
    co_await ws_.async_handshake(response, destination.host_field, destination.target,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (timed_out()) co_return unexpected(websocket_timeout_error());
    if (ec == websocket::error::upgrade_declined)
      co_return unexpected(WebSocketError(WebSocketError::Kind::Handshake,
                                          fmt::format("WebSocket handshake with {} failed: the server answered HTTP {}",
                                                      destination.authority, response.result_int())));
    if (ec)
      co_return unexpected(WebSocketError(WebSocketError::Kind::Handshake,
                                          fmt::format("WebSocket handshake with {} failed: {}", destination.authority,
                                                      ec.message())));
    co_return Result<void, WebSocketError>{};
  }

  asio::awaitable<Result<void, WebSocketError>> send(WebSocketMessage message) override {
    ws_.binary(message.kind == WebSocketMessage::Kind::Binary);
    boost::system::error_code ec;
    co_await ws_.async_write(asio::buffer(message.payload), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return unexpected(websocket_io_error(ec));
    co_return Result<void, WebSocketError>{};
  }

  // Beast answers pings and reads on past control frames by itself; the callback keeps
  // the first one and drops the socket, which ends the read, so that a control frame is
  // the message received as a data message would be.
  asio::awaitable<Result<std::optional<WebSocketMessage>, WebSocketError>> receive() override {
    control_.reset();
    ws_.control_callback(
        [this](websocket::frame_type kind, beast::string_view payload) { keep_control(kind, payload); });
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    ws_.control_callback();
    if (control_) co_return std::move(control_);
    if (timed_out()) co_return unexpected(websocket_timeout_error());
    if (!ec) {
      const auto kind = ws_.got_text() ? WebSocketMessage::Kind::Text : WebSocketMessage::Kind::Binary;
      co_return WebSocketMessage{kind, beast::buffers_to_string(buffer.data()), std::nullopt};
    }
    if (websocket_stream_ended(ec)) co_return std::nullopt;
    co_return unexpected(websocket_io_error(ec));
  }

  asio::awaitable<Result<void, WebSocketError>> close() override {
    boost::system::error_code ec;
    co_await ws_.async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
    // A server that never answers the close message has still been sent it.
    if (ec && !timed_out()) co_return unexpected(websocket_io_error(ec));
    co_return Result<void, WebSocketError>{};
  }

  void drop() override { transport().close(); }

 private:
  Transport& transport() { return ws_.next_layer().transport(); }

  void keep_control(websocket::frame_type kind, beast::string_view payload) {
    if (control_) return;
    WebSocketMessage message;
    switch (kind) {
      case websocket::frame_type::ping: message.kind = WebSocketMessage::Kind::Ping; break;
      case websocket::frame_type::pong: message.kind = WebSocketMessage::Kind::Pong; break;
      case websocket::frame_type::close: {
        message.kind = WebSocketMessage::Kind::Close;
        const websocket::close_reason& reason = ws_.reason();
        if (reason.code != websocket::close_code::none) message.close_code = static_cast<std::uint16_t>(reason.code);
        break;
      }
    }
    message.payload = std::string(payload);
    control_ = std::move(message);
    drop();
  }

  websocket::stream<TransportStream> ws_;
  std::optional<WebSocketMessage> control_;
};

}  // namespace

namespace websocket_detail {

std::shared_ptr<WebSocketConnection::Session> make_session(Strand strand, std::unique_ptr<Transport> transport) {
  return std::make_shared<TransportSession>(strand, std::move(transport));
}

}  // namespace websocket_detail

}  // namespace verided::nodes::http_nodes
