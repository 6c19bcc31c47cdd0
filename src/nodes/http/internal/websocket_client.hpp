// WebSocketClient: a small client of the WebSocket protocol over ws and wss URLs, for
// nodes that exchange single messages with a server. A client holds the TLS trust and
// the resolver; each `connect` opens one WebSocketConnection (resolution, TCP, the TLS
// handshake with the server's name or address verified, the opening handshake), bounded
// by a time-out.
//
// Thread safety: a WebSocketClient is immutable once built and may be shared by any
// number of threads. A WebSocketConnection runs its I/O on a strand of its own; it may be
// used from any thread, one operation at a time. Dropping a connection closes its socket
// without a closing handshake.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "http/client_config.hpp"
#include "http/resolver.hpp"

namespace verided::nodes::http_nodes {

// Why a WebSocket operation failed: a kind to branch on and the text to show.
class WebSocketError final : public ChainedError {
 public:
  enum class Kind {
    InvalidUrl,  // the URL does not parse, is not ws or wss, or names no host
    Build,       // the client's TLS trust could not be set up
    Refused,     // the resolver refused the destination (egress guard)
    Dns,         // the host name did not resolve
    Connect,     // no TCP connection could be opened
    Tls,         // the TLS handshake or the certificate check failed
    Handshake,   // the server refused or broke the opening handshake
    Timeout,     // the time-out passed
    Io,          // the connection failed while sending, receiving or closing
  };

  WebSocketError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind() const { return kind_; }
  std::string message() const override { return message_; }

 private:
  Kind kind_;
  std::string message_;
};

// One message of the stream, data or control.
struct WebSocketMessage {
  enum class Kind { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  // The text, the binary data, the ping or pong payload, or the close reason.
  std::string payload;
  // The close code, when the close frame carried one.
  std::optional<std::uint16_t> close_code;
};

struct WebSocketClientConfig {
  // The roots that server certificates are verified against.
  http::TlsConfig tls;
  // Null: the system resolver.
  std::shared_ptr<http::Resolver> resolver;
};

class WebSocketConnection;

class WebSocketClient {
 public:
  // Sets up the TLS trust. A failure comes back as a Build error.
  static Result<WebSocketClient, WebSocketError> build(WebSocketClientConfig config);
  // A client whose every connection attempt fails with `error`.
  static WebSocketClient failing(WebSocketError error);

  // Opens a connection to a ws or wss URL. Everything up to the end of the opening
  // handshake must finish within `timeout`, else a Timeout error.
  async::Task<Result<WebSocketConnection, WebSocketError>> connect(std::string url,
                                                                  std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  explicit WebSocketClient(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

class WebSocketConnection {
 public:
  class Session;

  WebSocketConnection() = default;  // holds no connection
  explicit WebSocketConnection(std::shared_ptr<Session> session);
  ~WebSocketConnection();
  WebSocketConnection(WebSocketConnection&&) noexcept = default;
  WebSocketConnection& operator=(WebSocketConnection&& other) noexcept;
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // Sends one text or binary message. No time limit.
  // REQUIRES: a connection is held and no other operation on it is running.
  async::Task<Result<void, WebSocketError>> send(WebSocketMessage message);

  // The next message of the stream, control messages included; nullopt when the server
  // ended the stream without a message. A ping, pong or close message ends the use of
  // the connection: it is dropped once that message has been read.
  // REQUIRES: as for `send`.
  async::Task<Result<std::optional<WebSocketMessage>, WebSocketError>> receive(std::chrono::milliseconds timeout);

  // The closing handshake: a close message without a code, then the wait for the
  // server's answer. A server that does not answer within `timeout` does not fail it:
  // the close message has gone out, and the connection is dropped.
  // REQUIRES: as for `send`.
  async::Task<Result<void, WebSocketError>> close(std::chrono::milliseconds timeout);

 private:
  void release();
  std::shared_ptr<Session> session_;
};

}  // namespace verided::nodes::http_nodes
