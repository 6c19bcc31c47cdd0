// A keep-alive HTTP/1.1 server on 127.0.0.1 for the benchmarks: one thread per connection
// answering every request with 200 and a fixed body ("ok" unless given another). Counts the
// connections it accepted.
//
// After each answer a connection's thread watches its socket for the next request for up to
// a millisecond (yielding the processor between looks) before it blocks. A blocked thread
// needs a wake-up for every request, and on this machine (a KVM guest whose idle processors
// halt) a wake-up costs about 15 us, about as much as a whole round trip's other work: the
// server's wake-up was a constant in every client's figure that hid their differences. The
// watch is longer than any measured client's pause between requests (Python's http.client
// takes about 100 us), so every client gets the same server; the server does the same
// work as before for every request.
#pragma once

#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace verided::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The accepted socket as the server reads requests from it: before blocking, it looks for
// input without waiting for up to kWatch.
class WatchedSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  static constexpr std::chrono::microseconds kWatch{1000};

  explicit WatchedSocket(tcp::socket& socket) : socket_(socket) {}
  executor_type get_executor() { return socket_.get_executor(); }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    ec = {};
    const asio::mutable_buffer into = *asio::buffer_sequence_begin(buffers);
    const auto until = std::chrono::steady_clock::now() + kWatch;
    do {
      const ssize_t n = ::recv(socket_.native_handle(), into.data(), into.size(), MSG_DONTWAIT);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;  // the blocking read reports it
      sched_yield();
    } while (std::chrono::steady_clock::now() < until);
    return socket_.read_some(buffers, ec);
  }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  tcp::socket& socket_;
};

class Server {
 public:
  // Every request gets `body` as a 200 reply of `content_type`.
  explicit Server(std::string body = "ok", std::string content_type = "text/plain")
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        body_(std::move(body)),
        content_type_(std::move(content_type)) {
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~Server() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : workers_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int accepted() const { return accepted_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      tcp::socket s(io_);
      beast::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) return;
      ++accepted_;
      s.set_option(tcp::no_delay(true), ec);
      fds_.push_back(s.native_handle());
      workers_.emplace_back([this, s = std::move(s)]() mutable {
        WatchedSocket in(s);
        beast::flat_buffer buffer;
        bhttp::response<bhttp::string_body> res{bhttp::status::ok, 11};
        res.set(bhttp::field::content_type, content_type_);
        res.body() = body_;
        res.prepare_payload();
        while (true) {
          bhttp::request<bhttp::string_body> req;
          beast::error_code ec;
          bhttp::read(in, buffer, req, ec);
          if (ec) break;
          res.keep_alive(req.keep_alive());
          bhttp::write(s, res, ec);
          if (ec || !req.keep_alive()) break;
        }
      });
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  const std::string body_;
  const std::string content_type_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
};

// Runs a server alone for a baseline run beside it: prints its port, serves until standard
// input closes, then prints the connections it accepted.
inline int serve_until_input_closes() {
  Server server;
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::printf("%d\n", server.accepted());
  return 0;
}

}  // namespace verided::bench
