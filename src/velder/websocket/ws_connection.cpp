#include "velder/websocket/internal/ws_connection.hpp"

#include <array>
#include <exception>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "observability/diag.hpp"
#include "velder/websocket/ws_connect_info.hpp"
#include "velder/websocket/ws_route.hpp"

namespace verided::velder::websocket::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace bws = beast::websocket;
namespace obs = observability;
using tcp = asio::ip::tcp;
using asio::experimental::awaitable_operators::operator||;

namespace {

// The connection's socket as the WebSocket stream's next layer. It differs from the bare
// socket only in its teardown (found by Beast through argument-dependent look-up): once
// the close frames have crossed, Beast's own teardown of a server socket reads on until
// the client closes TCP, and a client that keeps its socket open would hold the
// connection, its `on_disconnect` and its registration until a time-out.
class ConnectionSocket {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit ConnectionSocket(tcp::socket& socket) : socket_(&socket) {}

  executor_type get_executor() { return socket_->get_executor(); }
  tcp::socket& next_layer() { return *socket_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_->async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket_->async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  tcp::socket* socket_;
};

// What the client sent after its close frame is read away first (without waiting, and
// only so much), so that closing does not answer with a reset that could discard our
// close frame before the client read it.
void discard_pending(tcp::socket& socket) {
  constexpr int kMaxReads = 16;
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  std::array<char, 4096> sink;
  for (int i = 0; i < kMaxReads && !ec; ++i) socket.read_some(asio::buffer(sink), ec);
}

// RFC 6455 has the server close TCP first once the close frames have crossed: the send
// side is shut (the client reads the end right after our close frame) and the socket
// closed, without waiting for the client's end.
void close_now(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  discard_pending(socket);
  socket.close(ignored);
}

template <class Handler>
void async_teardown(beast::role_type, ConnectionSocket& socket, Handler&& handler) {
  close_now(socket.next_layer());
  asio::post(socket.get_executor(),
             beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code()));
}

using Stream = bws::stream<ConnectionSocket>;

constexpr std::string_view kTarget = "verided_velder::websocket";

// How many texts may wait for the send loop before the next client message is read.
constexpr std::size_t kMaxQueuedTexts = 64;

// Headers of the head response that the 101 answer must not carry: Beast writes the
// handshake's own, and a switching answer has no body.
bool handshake_owned(std::string_view name) {
  for (std::string_view owned : {"connection", "upgrade", "content-length", "content-type", "transfer-encoding"}) {
    if (core::ascii_iequals(name, owned)) return true;
  }
  return name.size() >= 14 && core::ascii_iequals(name.substr(0, 14), "sec-websocket-");
}

void configure(Stream& ws, const Response& head) {
  ws.set_option(bws::stream_base::timeout::suggested(beast::role_type::server));
  ws.read_message_max(kMaxMessageBytes);
  ws.auto_fragment(false);
  ws.set_option(bws::stream_base::decorator([extra = head.headers](bws::response_type& res) {
    res.erase(bhttp::field::server);
    for (const auto& h : extra) {
      if (!handshake_owned(h.name)) res.insert(h.name, h.value);
    }
  }));
}

// Our checks have passed, so the request Beast sees carries the canonical Connection and
// Upgrade fields (ours accept "upgrade" anywhere in the first Connection value).
bool canonical_field(std::string_view name) {
  return core::ascii_iequals(name, "connection") || core::ascii_iequals(name, "upgrade");
}

bhttp::request<bhttp::empty_body> upgrade_request(const Request& request) {
  bhttp::request<bhttp::empty_body> req;
  req.method_string(request.method);
  req.target(request.target);
  req.version(11);
  for (const auto& h : request.headers) {
    if (!canonical_field(h.name)) req.insert(h.name, h.value);
  }
  req.set(bhttp::field::connection, "upgrade");
  req.set(bhttp::field::upgrade, "websocket");
  return req;
}

// The request head as text, for the accept form that also takes bytes the client sent
// ahead of the answer.
std::string upgrade_request_text(const Request& request) {
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& h : request.headers) {
    if (!canonical_field(h.name)) out += h.name + ": " + h.value + "\r\n";
  }
  out += "connection: upgrade\r\nupgrade: websocket\r\n\r\n";
  return out;
}

async::Task<bool> accept(Stream& ws, const Request& request, std::string leftover) {
  boost::system::error_code ec;
  if (leftover.empty()) {
    co_await ws.async_accept(upgrade_request(request), asio::redirect_error(asio::use_awaitable, ec));
  } else {
    std::string bytes = upgrade_request_text(request) + leftover;
    co_await ws.async_accept(asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  }
  if (ec) obs::emit(obs::Level::Debug, kTarget, "WebSocket upgrade not completed", {{"error", ec.message()}});
  co_return !ec;
}

async::Task<bool> write_text(Stream& ws, const std::string& text) {
  boost::system::error_code ec;
  co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// Welcome frames first, then whatever the outbound half yields, until a write fails or
// the direct channel closes.
async::Task<void> send_loop(Stream& ws, WsOutbound& outbound, std::vector<std::string> welcome) {
  for (const auto& frame : welcome) {
    if (!co_await write_text(ws, frame)) co_return;
  }
  for (;;) {
    auto frames = co_await outbound.wait_next();
    if (!frames) co_return;
    for (const auto& frame : *frames) {
      if (!co_await write_text(ws, frame)) co_return;
    }
  }
}

// Routes take text. A binary message that holds UTF-8 text is delivered as that text; any
// other is answered with close code 1003 (unsupported data), so that the client learns why
// nothing came back instead of waiting on a message that went nowhere.
async::Task<void> refuse_binary(Stream& ws) {
  const bws::close_reason reason(bws::close_code::unknown_data, "binary messages must hold UTF-8 text");
  boost::system::error_code ec;
  co_await ws.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
}

// One message at a time: the next is read only after `on_message` answered the last, and
// only while the send loop keeps up: a client that sends without reading would otherwise
// make its replies pile up without end.
async::Task<void> receive_loop(Stream& ws, const WsInbound& inbound) {
  beast::flat_buffer buffer;
  for (;;) {
    auto room = inbound.wait_for_room(kMaxQueuedTexts);
    co_await std::move(room);
    boost::system::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    std::string message = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (!ws.got_text() && !core::utf8::is_valid(message)) {
      auto refuse = refuse_binary(ws);
      co_await std::move(refuse);
      co_return;
    }
    auto delivery = ws_deliver_message(inbound, std::move(message));  // named: see run_connection
    auto replies = co_await std::move(delivery);
    if (!replies) co_return;
    for (auto& reply : *replies) {
      if (!inbound.queue(std::move(reply))) co_return;
    }
  }
}

// Runs both loops until either ends (the other is cancelled). A fault inside them ends
// only this connection.
async::Task<void> run_loops(Stream& ws, WsOpened& opened) {
  try {
    auto both = send_loop(ws, opened.outbound, std::move(opened.welcome)) || receive_loop(ws, opened.inbound);
    co_await std::move(both);
  } catch (const std::exception& e) {
    obs::emit(obs::Level::Error, kTarget, "WebSocket connection failed; closing it",
              {{"connection_id", opened.inbound.connection_id()}, {"error", e.what()}});
  }
}

}  // namespace

async::Task<void> run_connection(TakenConnection taken, Response head, Request request,
                                 std::shared_ptr<const WsCallbacks> callbacks,
                                 std::shared_ptr<WsBroadcaster> broadcaster) {
  auto socket = taken.socket;  // keeps the socket alive while the stream refers to it
  Stream ws(*socket);
  configure(ws, head);
  if (!co_await accept(ws, request, std::move(taken.leftover))) co_return;

  std::string id = core::Uuid::new_v4().to_string();
  WsConnectInfo info = build_connect_info(id, request.headers);
  // The tasks are named before they are awaited: g++ 12 may destroy a temporary of a
  // co_await expression twice, and these arguments hold reference counts.
  auto open = ws_open_connection(std::move(callbacks), std::move(broadcaster), id, std::move(info),
                                 OpenOrder::PushedFirst);
  auto opened = co_await std::move(open);
  if (!opened) co_return;
  co_await run_loops(ws, *opened);
  auto close = ws_close_connection(std::move(opened->inbound));
  co_await std::move(close);
}

async::Task<void> refuse_on_connection(TakenConnection taken, Response refusal) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(refusal.status), taken.version < 10 ? 10u : taken.version};
  for (const auto& h : refusal.headers) res.insert(h.name, h.value);
  res.set(bhttp::field::connection, "close");
  res.body() = std::move(refusal.body);
  res.prepare_payload();
  boost::system::error_code ec;
  co_await bhttp::async_write(*taken.socket, res, asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace verided::velder::websocket::internal
