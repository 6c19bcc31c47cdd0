// Test support: the TCP listener under the loopback test servers. It accepts on
// 127.0.0.1 on a thread of its own and serves each connection on a thread of its own,
// after the TLS handshake when it has an identity; destroying it stops accepting, shuts
// every open connection down and joins every thread. `serve` is called from those
// threads, one connection each.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "support/test_server.hpp"

namespace verided::testing {

class LoopbackListener {
 public:
  using Socket = boost::asio::ip::tcp::socket;
  using TlsStream = boost::asio::ssl::stream<Socket&>;
  // `tls` is null on a plain listener; a failed handshake is never served.
  using Serve = std::function<void(Socket& socket, TlsStream* tls)>;

  LoopbackListener(Serve serve, const TlsIdentity* tls);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const;
  int accepted() const;
  // True once destruction has begun: serve loops end.
  bool stopping() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace verided::testing
