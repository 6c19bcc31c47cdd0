// Internal to the WebSocket client: the session behind one WebSocketConnection (Beast's
// WebSocket stream over a transport, TCP or TLS) and the guard that drops it when a
// time-out passes. Includes Asio's strands and timers; only the client's own sources
// include it.
//
// Thread safety: a session lives on its strand. Every member but `strand` must run there;
// the connection hops onto the strand for each operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/result.hpp"
#include "nodes/http/internal/websocket_client.hpp"

namespace verided::nodes::http_nodes {

namespace websocket_detail {

using Clock = std::chrono::steady_clock;
using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// Where an opening handshake goes, read from the URL and the resolver's answer.
struct Destination {
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
  std::string host;         // name or address without brackets: SNI and the certificate check
  bool host_is_ip = false;  // the certificate must then name the address
  std::string authority;    // "host:port", for messages
  std::string host_field;   // the Host field: the port only when it is not the scheme's
  std::string target;       // path and query
};

}  // namespace websocket_detail

class WebSocketConnection::Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(websocket_detail::Strand strand);
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const websocket_detail::Strand& strand() const { return strand_; }

  // The transport's opening steps, then the opening handshake.
  virtual boost::asio::awaitable<Result<void, WebSocketError>> open(websocket_detail::Destination destination) = 0;
  virtual boost::asio::awaitable<Result<void, WebSocketError>> send(WebSocketMessage message) = 0;
  virtual boost::asio::awaitable<Result<std::optional<WebSocketMessage>, WebSocketError>> receive() = 0;
  virtual boost::asio::awaitable<Result<void, WebSocketError>> close() = 0;
  // Closes the socket: the operation in progress and every later one fail at once.
  virtual void drop() = 0;

  // Drops the session when `deadline` passes before `disarm`; `timed_out` then holds
  // until the next `arm`. A deadline of time_point::max() never passes.
  void arm(websocket_detail::Clock::time_point deadline);
  void disarm();
  bool timed_out() const { return timed_out_; }

 private:
  websocket_detail::Strand strand_;
  boost::asio::steady_timer guard_;
  // A guard that fired just as it was disarmed finds its generation stale.
  std::uint64_t generation_ = 0;
  bool timed_out_ = false;
};

namespace websocket_detail {

class Transport;

// A session over the transport.
std::shared_ptr<WebSocketConnection::Session> make_session(Strand strand, std::unique_ptr<Transport> transport);

}  // namespace websocket_detail

}  // namespace verided::nodes::http_nodes
