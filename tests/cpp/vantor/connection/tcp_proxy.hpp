// TcpProxy: a loopback TCP forwarder to a real server that a test can stop (refusing new
// connections and cutting the open ones) and start again on the same port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace verided::vantor::connection::testing {

class TcpProxy {
 public:
  explicit TcpProxy(std::uint16_t upstream_port) : upstream_(upstream_port) { start(); }
  ~TcpProxy() { stop(); }
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  std::uint16_t port() const { return port_; }

  void start() {
    std::lock_guard lock(mu_);
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("proxy cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    const int fd = listen_fd_;
    threads_.emplace_back([this, fd] { accept_loop(fd); });
  }

  // Refuses new connections and cuts every open one.
  void stop() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      if (listen_fd_ < 0) return;
      ::shutdown(listen_fd_, SHUT_RDWR);
      ::close(listen_fd_);
      listen_fd_ = -1;
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    std::lock_guard lock(mu_);
    for (int fd : open_) ::close(fd);
    open_.clear();
  }

 private:
  void accept_loop(int listen_fd) {
    for (;;) {
      const int client = ::accept(listen_fd, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(upstream_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard lock(mu_);
      if (listen_fd_ != listen_fd) {
        ::close(client);
        ::close(server);
        return;
      }
      open_.push_back(client);
      open_.push_back(server);
      threads_.emplace_back([client, server] { pump(client, server); });
      threads_.emplace_back([client, server] { pump(server, client); });
    }
  }

  static void pump(int from, int to) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
  }

  const std::uint16_t upstream_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  int listen_fd_ = -1;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
};

}  // namespace verided::vantor::connection::testing
