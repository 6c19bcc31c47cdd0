#include "support/loopback_listener.hpp"

#include <sys/socket.h>

#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>

namespace verided::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct LoopbackListener::Impl {
  Serve serve;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::unique_ptr<asio::ssl::context> tls;
  std::thread accept_thread;
  std::mutex mu;
  // Guarded by mu together with fds. Threads that have finished stay here until the destructor
  // joins them.
  std::vector<std::thread> workers;
  std::vector<int> fds;
  std::atomic<bool> stopping{false};
  std::atomic<int> accepted{0};

  void connection(tcp::socket socket) {
    if (!tls) {
      serve(socket, nullptr);
    } else {
      TlsStream stream(socket, *tls);
      boost::beast::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      // A failed handshake skips serve, and the connection is just closed below.
      if (!ec) serve(socket, &stream);
    }
    boost::beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    std::lock_guard lock(mu);  // the descriptor leaves the list before it can be reused
    std::erase(fds, socket.native_handle());
    socket.close(ec);
  }

  void accept_loop() {
    while (!stopping) {
      boost::beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      if (ec || stopping) return;
      ++accepted;
      // Held until the worker is stored, so a quick worker cannot try to erase its descriptor
      // before it was added.
      std::lock_guard lock(mu);
      fds.push_back(socket.native_handle());
      workers.emplace_back([this, s = std::move(socket)]() mutable { connection(std::move(s)); });
    }
  }
};

LoopbackListener::LoopbackListener(Serve serve, const TlsIdentity* tls) : impl_(std::make_unique<Impl>()) {
  impl_->serve = std::move(serve);
  if (tls) {
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->cert_pem));
    impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free one, which port() reads back from the bound acceptor.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

LoopbackListener::~LoopbackListener() {
  // Set before the shutdown that wakes the blocking accept, so the loop sees it and returns.
  // Joining that thread first means no worker is added after the list is taken.
  impl_->stopping = true;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->accept_thread.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    for (int fd : impl_->fds) ::shutdown(fd, SHUT_RDWR);
    // Moved out so the joins run without mu; a worker needs that lock to finish, and holding it
    // here would deadlock.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
}

std::uint16_t LoopbackListener::port() const { return impl_->acceptor.local_endpoint().port(); }
int LoopbackListener::accepted() const { return impl_->accepted; }
bool LoopbackListener::stopping() const { return impl_->stopping; }

}  // namespace verided::testing
