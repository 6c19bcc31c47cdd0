// Internal to the HTTP client: one open connection (plain or TLS) and the pool of
// idle keep-alive connections. Includes Beast and OpenSSL; only the client's own
// sources include it. A Connection is used by one request at a time; the pool is
// guarded by a mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <array>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "async/task.hpp"

#include "core/result.hpp"
#include "http/client_config.hpp"
#include "http/http_error.hpp"
#include "url/url.hpp"

namespace verided::http::detail {

using Clock = std::chrono::steady_clock;

// The earliest of the request's time limits that applies to an operation, and how
// to describe it when it elapses.
struct Deadline {
  Clock::time_point at = Clock::time_point::max();
  std::string description;  // "total time-out of 2000ms elapsed"

  bool none() const { return at == Clock::time_point::max(); }
  static Deadline earliest(const Deadline& a, const Deadline& b) { return b.at < a.at ? b : a; }
};

// "http://host:port/path" without credentials, query or fragment, for messages.
std::string display_url(const url::Url& u);
// "host:port" with IPv6 in brackets.
std::string display_authority(const url::Url& u);

// "request to <url> timed out", with the deadline's description as the cause.
HttpError timeout_error(const url::Url& u, const Deadline& d);
// The error a failed socket, TLS or HTTP parser operation on a request to `u` stands for.
HttpError io_error(const boost::system::error_code& ec, const url::Url& u, const Deadline& d);

// Up to 16 buffers of a longer sequence, held by value: an I/O call may move fewer
// bytes than it is given, so the rest of the sequence waits for the next call.
template <class Buffer>
struct BufferRun {
  std::array<Buffer, 16> items{};
  std::size_t count = 0;

  template <class Sequence>
  static BufferRun of(const Sequence& sequence) {
    BufferRun run;
    for (auto it = boost::asio::buffer_sequence_begin(sequence);
         it != boost::asio::buffer_sequence_end(sequence) && run.count < run.items.size(); ++it) {
      Buffer b(*it);
      if (b.size() != 0) run.items[run.count++] = b;
    }
    return run;
  }
  const Buffer* begin() const { return items.data(); }
  const Buffer* end() const { return items.data() + count; }
};

class Connection;

// The bytes of one connection, in the clear or through TLS alike. The HTTP exchange is
// compiled once against this stream; the two transports' operations are compiled once,
// in connection.cpp, behind a type-erased completion handler.
class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Signature = void(boost::system::error_code, std::size_t);
  // The erased handler keeps its own cancellation slot and is run on its own executor,
  // held as an any_io_executor: Beast's timed stream needs an executor it can ask for
  // non-blocking execution.
  using Handler = boost::asio::executor_binder<boost::asio::any_completion_handler<Signature>,
                                               boost::asio::any_io_executor>;

  explicit ByteStream(Connection& owner) : owner_(owner) {}

  executor_type get_executor();

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](auto handler, BufferRun<boost::asio::mutable_buffer> run) {
          start_read(run, erase(std::move(handler)));
        },
        token, BufferRun<boost::asio::mutable_buffer>::of(buffers));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](auto handler, BufferRun<boost::asio::const_buffer> run) {
          start_write(run, erase(std::move(handler)));
        },
        token, BufferRun<boost::asio::const_buffer>::of(buffers));
  }

 private:
  template <class Concrete>
  Handler erase(Concrete handler) {
    boost::asio::any_io_executor executor =
        boost::asio::get_associated_executor(handler, get_executor());
    return Handler(boost::asio::executor_arg, executor,
                   boost::asio::any_completion_handler<Signature>(std::move(handler)));
  }
  void start_read(BufferRun<boost::asio::mutable_buffer> run, Handler handler);
  void start_write(BufferRun<boost::asio::const_buffer> run, Handler handler);

  Connection& owner_;
};

class Connection {
 public:
  Connection(std::string key, void* context, std::unique_ptr<boost::beast::tcp_stream> plain);
  Connection(std::string key, void* context,
             std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls);

  const std::string& key() const { return key_; }
  void* context() const { return context_; }
  bool is_tls() const { return tls_ != nullptr; }
  boost::beast::tcp_stream& tcp() { return tls_ ? tls_->next_layer() : *plain_; }
  ByteStream& stream() { return stream_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }

  void set_deadline(const Deadline& d);
  // False when the peer has closed the idle connection or sent something unasked.
  bool looks_alive();

  bool reused = false;
  Clock::time_point idle_since{};

 private:
  std::string key_;
  void* context_;
  std::unique_ptr<boost::beast::tcp_stream> plain_;
  std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls_;
  boost::beast::flat_buffer buffer_;
  ByteStream stream_{*this};

  friend class ByteStream;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  Pool(std::size_t max_idle_per_host, std::chrono::milliseconds idle_timeout)
      : max_idle_(max_idle_per_host), idle_timeout_(idle_timeout) {}

  // An idle connection for `key` opened on `context`, or null.
  std::unique_ptr<Connection> take(const std::string& key, void* context);
  // Keeps a connection whose last response was read completely.
  void put(std::unique_ptr<Connection> c, boost::asio::execution_context& context);
  // Closes every idle connection of a context that is shutting down.
  void drop_context(void* context);

  std::size_t idle_count();
  std::atomic<std::uint64_t> opened{0};

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;
  std::size_t max_idle_;
  std::chrono::milliseconds idle_timeout_;
};

// The pool key of a URL on an execution context.
std::string pool_key(const url::Url& u);

// Resolves, connects and (for https) completes the TLS handshake.
async::Task<Result<std::unique_ptr<Connection>, HttpError>> connect(
    std::shared_ptr<Resolver> resolver, boost::asio::ssl::context& tls_context, url::Url target,
    Deadline deadline);

}  // namespace verided::http::detail
