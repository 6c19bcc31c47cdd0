// Test support: a WebSocket server on 127.0.0.1 (plain or TLS) with one thread per
// connection, each running the test's script against the client once the opening
// handshake is done; a listener that accepts TCP connections and never answers; and a
// loopback port where nothing listens. Nothing here ever leaves the loopback interface.
//
// Thread safety: a script runs on its connection's thread; whatever it shares with the
// test must be thread-safe (see event_capture.hpp). The server's own members may be
// called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/test_server.hpp"

namespace verided::testing {

// What the server read from the client.
struct WsReceived {
  enum class Kind { Text, Binary, Close, End };  // End: the connection ended without a close message
  Kind kind = Kind::End;
  std::string payload;     // the text, the data or the close reason
  int close_code = -1;     // the close message's code; -1 when it carried none
};

// The server's side of one connection, as a script drives it.
class WsPeer {
 public:
  struct Impl;
  explicit WsPeer(Impl& impl) : impl_(impl) {}

  // The request target of the opening handshake ("/chat?room=1").
  const std::string& target() const;
  void send_text(std::string_view text);
  void send_binary(std::string_view data);
  void ping(std::string_view payload);
  void pong(std::string_view payload);
  // A close message (with the code and reason when a code is given), then the wait for
  // the client's answer or the end of the connection.
  void close(std::optional<std::uint16_t> code, std::string_view reason = {});
  // Ends the TCP connection without a close message.
  void drop();
  // The next data message, or the close message or end of the connection that came
  // instead. A close message from the client is answered.
  WsReceived read();

 private:
  Impl& impl_;
};

using WsScript = std::function<void(WsPeer&)>;

class WsTestServer {
 public:
  // After the script returns, the server waits for the client to close or drop the
  // connection, so that nothing the script sent can be lost to a reset.
  explicit WsTestServer(WsScript script, const TlsIdentity* tls = nullptr);
  ~WsTestServer();
  WsTestServer(const WsTestServer&) = delete;
  WsTestServer& operator=(const WsTestServer&) = delete;

  std::uint16_t port() const;
  // TCP connections accepted so far.
  int accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Listens on 127.0.0.1 and never accepts: the kernel completes TCP connections, and
// nothing ever answers on them.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 that was free a moment ago, where connections are refused.
std::uint16_t unused_loopback_port();

}  // namespace verided::testing
