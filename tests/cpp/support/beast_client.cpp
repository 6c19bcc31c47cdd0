/*
 * Carries out blocking HTTP exchanges over one reusable loopback socket. An exchange connects if
 * the connected flag is down, writes the request, then reads exactly one response into a plain
 * struct. That flag decides whether the next exchange reuses the socket or opens a new one; read
 * errors, request write errors and responses that end keep-alive all lower it.
 */
#include "support/beast_client.hpp"

#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "http/headers.hpp"

namespace verided::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> ClientResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (http::iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t ClientResponse::header_count(std::string_view name) const {
  std::size_t n = 0;
  // Counts repeated fields one by one, so a header sent twice gives 2 where header() shows just
  // the first.
  for (const auto& [k, v] : headers) n += http::iequals(k, name) ? 1 : 0;
  return n;
}

struct BeastClient::Impl {
  explicit Impl(std::uint16_t p) : port(p), socket(io) {}
  std::uint16_t port;
  // Declared before the socket, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::socket socket;
  boost::beast::flat_buffer buffer;
  bool connected = false;

  void connect() {
    if (connected) return;
    // A fresh socket replaces one that was closed or failed, and clearing the buffer keeps bytes
    // of the old connection out of the next response.
    socket = tcp::socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket.set_option(tcp::no_delay(true));
    buffer.clear();
    connected = true;
  }

  ClientResponse read_response(bool head) {
    bhttp::response_parser<bhttp::string_body> parser;
    // A HEAD response may announce a Content-Length yet carries no body; without the skip the read
    // would wait for bytes that never come.
    parser.skip(head);
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code ec;
    // The read may take in more than one response; the surplus stays in the member buffer for the
    // next call.
    bhttp::read(socket, buffer, parser, ec);
    if (ec) {
      connected = false;
      throw std::runtime_error("read failed: " + ec.message());
    }
    auto msg = parser.release();
    ClientResponse out;
    out.status = static_cast<int>(msg.result_int());
    for (const auto& f : msg) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    out.body = std::move(msg.body());
    out.keep_alive = msg.keep_alive();
    if (!out.keep_alive) close();
    return out;
  }

  void close() {
    // Errors are dropped because the destructor also comes here, perhaps with a socket that never
    // connected or that the peer has already shut.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    connected = false;
  }
};

BeastClient::BeastClient(std::uint16_t port) : impl_(std::make_unique<Impl>(port)) {}
BeastClient::~BeastClient() { impl_->close(); }

ClientResponse BeastClient::request(const std::string& method, const std::string& target, const std::string& body,
                                    std::vector<std::pair<std::string, std::string>> headers) {
  impl_->connect();
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(bhttp::field::host, "127.0.0.1");
  // insert adds a field beside an equal name instead of replacing it, so a test can send
  // duplicates, even a second Host.
  for (auto& [k, v] : headers) req.insert(k, v);
  // A POST or PUT with an empty body still gets Content-Length: 0 from prepare_payload, while a
  // GET without a body gets no length field.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.body() = body;
    req.prepare_payload();
  }
  boost::system::error_code ec;
  bhttp::write(impl_->socket, req, ec);
  if (ec) {
    impl_->connected = false;
    throw std::runtime_error("write failed: " + ec.message());
  }
  return impl_->read_response(method == "HEAD");
}

ClientResponse BeastClient::raw(const std::string& bytes) {
  impl_->connect();
  asio::write(impl_->socket, asio::buffer(bytes));
  return impl_->read_response(false);
}

bool BeastClient::server_closed() {
  if (!impl_->connected) return true;
  char byte;
  boost::system::error_code ec;
  // Blocks until the server sends something or ends the connection; an arriving byte is consumed
  // and gives false.
  impl_->socket.read_some(asio::buffer(&byte, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

void BeastClient::close() { impl_->close(); }

}  // namespace verided::testing
