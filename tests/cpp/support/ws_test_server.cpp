#include "support/ws_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "support/loopback_listener.hpp"

namespace verided::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The bytes of one accepted connection, in the clear or through TLS: the WebSocket
// stream is compiled once against this wire instead of once per transport.
class WsWire {
 public:
  using executor_type = asio::any_io_executor;

  WsWire(tcp::socket& socket, asio::ssl::stream<tcp::socket&>* tls) : socket_(socket), tls_(tls) {}

  executor_type get_executor() { return socket_.get_executor(); }

  // Ends the TCP connection at once, without any closing message.
  void shut() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    std::vector<asio::mutable_buffer> run(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers));
    return tls_ ? tls_->read_some(run, ec) : socket_.read_some(run, ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    std::vector<asio::const_buffer> run(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers));
    return tls_ ? tls_->write_some(run, ec) : socket_.write_some(run, ec);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    beast::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // The end of the connection after a closing handshake: the TLS close alert, then TCP.
  friend void teardown(beast::role_type, WsWire& wire, beast::error_code& ec) {
    if (wire.tls_) wire.tls_->shutdown(ec);
    wire.socket_.shutdown(tcp::socket::shutdown_both, ec);
    wire.socket_.close(ec);
  }
  friend void beast_close_socket(WsWire& wire) {
    beast::error_code ec;
    wire.socket_.close(ec);
  }

 private:
  tcp::socket& socket_;
  asio::ssl::stream<tcp::socket&>* tls_;
};

}  // namespace

struct WsPeer::Impl {
  explicit Impl(WsWire& wire) : wire(wire), ws(wire) {}
  WsWire& wire;
  websocket::stream<WsWire&> ws;
  std::string target;
  bool ended = false;  // closed, dropped or failed: nothing more to wait for
};

const std::string& WsPeer::target() const { return impl_.target; }

void WsPeer::send_text(std::string_view text) {
  beast::error_code ec;
  impl_.ws.text(true);
  impl_.ws.write(asio::buffer(text), ec);
}

void WsPeer::send_binary(std::string_view data) {
  beast::error_code ec;
  impl_.ws.binary(true);
  impl_.ws.write(asio::buffer(data), ec);
}

void WsPeer::ping(std::string_view payload) {
  beast::error_code ec;
  impl_.ws.ping(websocket::ping_data(payload.data(), payload.size()), ec);
}

void WsPeer::pong(std::string_view payload) {
  beast::error_code ec;
  impl_.ws.pong(websocket::ping_data(payload.data(), payload.size()), ec);
}

void WsPeer::close(std::optional<std::uint16_t> code, std::string_view reason) {
  beast::error_code ec;
  websocket::close_reason why;
  if (code) {
    why.code = *code;
    why.reason.assign(reason.data(), reason.size());
  }
  impl_.ws.close(why, ec);
  impl_.ended = true;
}

void WsPeer::drop() {
  impl_.wire.shut();
  impl_.ended = true;
}

WsReceived WsPeer::read() {
  beast::flat_buffer buffer;
  beast::error_code ec;
  impl_.ws.read(buffer, ec);
  if (!ec) {
    const auto kind = impl_.ws.got_text() ? WsReceived::Kind::Text : WsReceived::Kind::Binary;
    return {kind, beast::buffers_to_string(buffer.data()), -1};
  }
  impl_.ended = true;
  if (ec != websocket::error::closed) return {};
  const websocket::close_reason& why = impl_.ws.reason();
  const int code = why.code == websocket::close_code::none ? -1 : static_cast<int>(why.code);
  return {WsReceived::Kind::Close, std::string(why.reason.data(), why.reason.size()), code};
}

struct WsTestServer::Impl {
  WsScript script;
  std::atomic<bool> stopping{false};

  // The opening handshake, keeping the request target; then the script, then the wait
  // for the client to finish.
  void serve(WsWire& wire) {
    WsPeer::Impl state(wire);
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    beast::error_code ec;
    beast::http::read(wire, buffer, request, ec);
    if (ec) return;
    state.target = std::string(request.target());
    state.ws.accept(request, ec);
    if (ec) return;
    WsPeer peer(state);
    script(peer);
    while (!state.ended) peer.read();
  }

  // Last: destroyed first, so that no connection outlives what it serves.
  std::unique_ptr<LoopbackListener> listener;

  ~Impl() {
    stopping = true;
    listener.reset();
  }
};

WsTestServer::WsTestServer(WsScript script, const TlsIdentity* tls) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->listener = std::make_unique<LoopbackListener>(
      [impl = impl_.get()](tcp::socket& socket, asio::ssl::stream<tcp::socket&>* stream) {
        WsWire wire(socket, stream);
        impl->serve(wire);
      },
      tls);
}

WsTestServer::~WsTestServer() = default;

std::uint16_t WsTestServer::port() const { return impl_->listener->port(); }
int WsTestServer::accepted() const { return impl_->listener->accepted(); }

// ---------------------------------------------------------------------------
// Listeners and ports

namespace {

// A TCP socket bound to 127.0.0.1 on a port the kernel picks; returns the port.
std::uint16_t bind_loopback(int fd) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  port_ = bind_loopback(fd_);
  ::listen(fd_, 16);
}

SilentListener::~SilentListener() { ::close(fd_); }

std::uint16_t unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::uint16_t port = bind_loopback(fd);
  ::close(fd);
  return port;
}

}  // namespace verided::testing
