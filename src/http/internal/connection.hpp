// Internal to the HTTP client: one open connection (plain or TLS), its reads and
// writes under a deadline, and the pool of idle keep-alive connections. Includes Beast
// and OpenSSL; only the client's own sources include it. A Connection is used by one
// request at a time; the pool is guarded by a mutex.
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

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "async/task.hpp"

#include "core/result.hpp"
#include "http/client_config.hpp"
#include "http/http_error.hpp"
#include "url/url.hpp"

namespace verided::http::detail {

using Clock = std::chrono::steady_clock;

// The earliest of the request's time limits that applies to an operation, and how
// to describe it when it elapses. A plain value: the description is rendered only
// when a time limit has elapsed.
struct Deadline {
  Clock::time_point at = Clock::time_point::max();
  std::string_view what;  // "total", "attempt" or "connect"
  std::chrono::milliseconds span{0};

  bool none() const { return at == Clock::time_point::max(); }
  // "total time-out of 2000ms elapsed"
  std::string description() const;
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

// What one write on a connection did: bytes moved, and the error. Once the
// connection's deadline has passed the error is beast::error::timeout.
struct IoOutcome {
  boost::system::error_code ec;
  std::size_t bytes = 0;
};

class DeadlineWatch;

// One open connection, in the clear or through TLS. Its deadline is enforced by one
// watchdog timer per connection rather than a timer per operation: the timer is armed
// once and re-armed only when it fires before the current deadline (or when a nearer
// deadline is set), so a request on a kept-alive connection costs no timer operation.
// When the deadline passes the socket is shut down, which ends any operation under way.
class Connection {
 public:
  Connection(std::string key, void* context, std::unique_ptr<boost::beast::tcp_stream> plain);
  Connection(std::string key, void* context,
             std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls);
  ~Connection();

  const std::string& key() const { return key_; }
  void* context() const { return context_; }
  bool is_tls() const { return tls_ != nullptr; }
  boost::beast::tcp_stream& tcp() { return tls_ ? tls_->next_layer() : *plain_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }

  // The deadline of the operations that follow; Deadline{} lifts it.
  void set_deadline(const Deadline& d);
  // False when the peer has closed the idle connection or sent something unasked.
  bool looks_alive();

  // Writes all of the buffers, in order (an empty buffer stands for nothing).
  async::Task<IoOutcome> write(std::array<boost::asio::const_buffer, 3> buffers);

  bool reused = false;
  Clock::time_point idle_since{};
  // A plain connection to an HTTP proxy: requests go in absolute form, with the
  // proxy's credentials when it has some.
  bool via_proxy = false;
  std::string proxy_authorization;

 private:
  boost::system::error_code outcome_code(boost::system::error_code ec) const;
  bool answer_arrives_soon() const;
  // What has arrived in answer to the request last written, read without suspending when
  // it arrives soon (see connection.cpp); 0 with no error when the wait is the reactor's.
  std::size_t read_arrived_answer(boost::asio::mutable_buffer into, boost::system::error_code& ec);
  // Notes how long the answer to the request last written took to start arriving.
  void note_answer();

  friend async::Task<boost::system::error_code> read_some_into(Connection&,
                                                               boost::beast::http::basic_parser<false>&);

  std::string key_;
  void* context_;
  std::unique_ptr<boost::beast::tcp_stream> plain_;
  std::unique_ptr<boost::beast::ssl_stream<boost::beast::tcp_stream>> tls_;
  boost::beast::flat_buffer buffer_;
  std::shared_ptr<DeadlineWatch> watch_;
  Clock::time_point written_at_{};  // when the last request went out; cleared once answered
  Clock::duration answer_time_{};   // lately, from a request going out to its answer arriving
  bool answered_once_ = false;
};

// Reads from the connection into the parser until the parser has made progress, as
// Beast's read_some does: `need_more` is never returned; end of stream before any byte
// of a message is bhttp::error::end_of_stream.
async::Task<boost::system::error_code> read_some_into(Connection& conn,
                                                      boost::beast::http::basic_parser<false>& parser);
// Hands the parser what the connection has already received, without waiting for more;
// bhttp::error::need_more when that is not enough for the parser to make progress.
boost::system::error_code parse_buffered(Connection& conn, boost::beast::http::basic_parser<false>& parser);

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
  // Takes the newest idle connection for `key` opened on `context` out of its list.
  std::unique_ptr<Connection> take_newest(const std::string& key, void* context);

  std::mutex mu_;
  std::map<std::string, std::vector<std::unique_ptr<Connection>>> idle_;
  std::vector<void*> registered_;  // contexts whose shutdown drops this pool's connections
  std::size_t max_idle_;
  std::chrono::milliseconds idle_timeout_;
};

// "Basic <base64 user:password>" from the URL's credentials, percent-decoded.
std::string basic_credentials(const url::Url& u);

// The pool key of a URL on an execution context.
std::string pool_key(const url::Url& u);
// The pool key of a request for `target` sent through `proxy`.
std::string proxied_pool_key(const url::Url& target, const url::Url& proxy);

// Resolves, connects and (for https) completes the TLS handshake.
// `redirect` (when set) picks the socket dialled for each resolved address.
async::Task<Result<std::unique_ptr<Connection>, HttpError>> connect(
    std::shared_ptr<Resolver> resolver, boost::asio::ssl::context& tls_context, url::Url target,
    Deadline deadline, ConnectOverride redirect = {});

// Resolves the target's host through `resolver` only to judge it: fails as `connect`
// would for a host the resolver refuses or cannot resolve. A request through a proxy
// runs this for every hop, pooled connection or not, before anything is sent.
async::Task<Result<void, HttpError>> judge_target(std::shared_ptr<Resolver> resolver, url::Url target,
                                                  Deadline deadline);

// A connection to an HTTP proxy (its host resolved through `proxy_resolver`), tunnelled
// with CONNECT to the target for https.
async::Task<Result<std::unique_ptr<Connection>, HttpError>> connect_via_proxy(
    std::shared_ptr<Resolver> proxy_resolver, boost::asio::ssl::context& tls_context, url::Url target,
    url::Url proxy, Deadline deadline);

}  // namespace verided::http::detail
