// The Beast side of the server: bind, the accept loop, one coroutine per connection on
// its own strand, and the graceful drain.
#include <atomic>
#include <mutex>
#include <unordered_map>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "observability/diag.hpp"
#include "velder/server/serve.hpp"
#include "velder/takeover.hpp"

namespace verided::velder::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace obs = observability;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

namespace {

constexpr std::string_view kServerTarget = "verided_velder::server";

// A one-shot outcome that one coroutine awaits and any thread may set (first set wins).
template <class T>
class OneShot {
  struct Resume {
    virtual ~Resume() = default;
    virtual void operator()() = 0;
  };
  template <class H>
  struct ResumeWith final : Resume {
    explicit ResumeWith(H&& h) : handler(std::move(h)) {}
    void operator()() override {
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, std::move(handler));
    }
    H handler;
  };

 public:
  void set(T value) {
    std::unique_ptr<Resume> waiter;
    {
      std::lock_guard lock(mu_);
      if (value_) return;
      value_ = std::move(value);
      waiter = std::move(waiter_);
    }
    if (waiter) (*waiter)();
  }
  async::Task<T> wait() {
    auto w = asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto resume = std::make_unique<ResumeWith<decltype(handler)>>(std::move(handler));
          std::unique_lock lock(mu_);
          if (value_) {
            lock.unlock();
            (*resume)();
          } else {
            waiter_ = std::move(resume);
          }
        },
        asio::use_awaitable);
    co_await std::move(w);
    std::lock_guard lock(mu_);
    co_return *value_;
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;
  std::unique_ptr<Resume> waiter_;
};

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::make_shared<tcp::socket>(std::move(s))) {}
  // Bound to the connection's strand; shared with a takeover so a forced close reaches it.
  std::shared_ptr<tcp::socket> socket;
  bool busy = false;        // touched only on the strand
  bool taken_over = false;  // a stream or upgraded connection; touched only on the strand
};

void close_socket(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

struct ServerState {
  Handler handler;
  std::size_t max_body = 0;
  std::mutex mu;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t next_id = 0;
  bool draining = false;
  std::atomic<bool> draining_flag{false};
  OneShot<ServeOutcome> outcome;

  void add(std::uint64_t id, std::shared_ptr<Connection> c) {
    std::lock_guard lock(mu);
    connections.emplace(id, std::move(c));
  }
  void remove(std::uint64_t id) {
    bool done = false;
    {
      std::lock_guard lock(mu);
      connections.erase(id);
      done = draining && connections.empty();
    }
    if (done) outcome.set(ServeOutcome::Drained);
  }
  // Closes every idle or taken-over connection (and every busy one when `force`), on its
  // strand. A taken-over connection (an event stream, a WebSocket) never finishes on its
  // own, so a drain ends it at once rather than waiting out the deadline.
  void close_connections(bool force) {
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(mu);
      for (auto& [id, c] : connections) all.push_back(c);
    }
    for (auto& c : all) {
      asio::post(c->socket->get_executor(), [c, force] {
        if (force || !c->busy || c->taken_over) close_socket(*c->socket);
      });
    }
  }
  void begin_drain() {
    bool empty = false;
    {
      std::lock_guard lock(mu);
      draining = true;
      empty = connections.empty();
    }
    draining_flag.store(true, std::memory_order_release);
    if (empty) outcome.set(ServeOutcome::Drained);
    close_connections(false);
  }
};

std::string endpoint_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

Request to_request(bhttp::request<bhttp::string_body>&& msg, const std::string& remote) {
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  std::string_view t = r.target;
  std::size_t q = t.find('?');
  r.path = std::string(t.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(t.substr(q + 1));
  std::size_t n = 0;
  for (auto it = msg.begin(); it != msg.end(); ++it) ++n;
  r.headers.reserve(n);
  for (const auto& field : msg) r.headers.add(std::string(field.name_string()), std::string(field.value()));
  r.body = std::move(msg.body());
  r.remote_addr = remote;
  return r;
}

bhttp::response<bhttp::string_body> to_message(Response&& response, unsigned version, bool keep_alive, bool head) {
  bhttp::response<bhttp::string_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(response.status));
  for (const auto& h : response.headers) res.insert(h.name, h.value);
  res.keep_alive(keep_alive);
  const bool no_body = response.status == 204 || response.status == 304 || (response.status >= 100 && response.status < 200);
  if (head) {
    res.content_length(response.body.size());
  } else if (!no_body) {
    res.body() = std::move(response.body);
    res.prepare_payload();
  }
  return res;
}

async::Task<Response> call_handler(const Handler& handler, Request request) {
  try {
    auto task = handler(std::move(request));
    co_return co_await std::move(task);
  } catch (const std::exception& e) {
    obs::emit(obs::Level::Error, kServerTarget, "request handler raised", {{"error", e.what()}});
  }
  co_return VelderError::internal("the request handler raised").into_response();
}

// Hands the connection to the response's takeover and waits for it; a takeover that
// throws ends only this connection.
async::Task<void> run_takeover(Connection& conn, beast::flat_buffer& buffer, const Response& response,
                               unsigned version, bool head) {
  TakenConnection taken;
  taken.socket = conn.socket;
  taken.leftover = beast::buffers_to_string(buffer.data());
  buffer.consume(buffer.size());
  taken.version = version;
  taken.head_only = head;
  try {
    // Named first: g++ 12 may destroy a temporary of a co_await expression (here the
    // call's TakenConnection argument, which holds the socket) twice.
    auto run = (*response.takeover)(std::move(taken), response);
    co_await std::move(run);
  } catch (const std::exception& e) {
    obs::emit(obs::Level::Error, kServerTarget, "connection takeover raised", {{"error", e.what()}});
  } catch (...) {
    // Past here the serve loop still closes the socket and forgets the connection.
    obs::emit(obs::Level::Error, kServerTarget, "connection takeover raised", {{"error", "unknown exception"}});
  }
}

async::Task<void> serve_connection(std::shared_ptr<ServerState> state, std::shared_ptr<Connection> conn,
                                   std::uint64_t id) {
  std::string remote;
  {
    boost::system::error_code ec;
    auto ep = conn->socket->remote_endpoint(ec);
    if (!ec) remote = endpoint_text(ep);
  }
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(state->max_body);
    boost::system::error_code ec;
    co_await bhttp::async_read(*conn->socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == bhttp::error::body_limit) {
      Response too_large = Response::text(413, "Failed to buffer the request body: length limit exceeded");
      auto res = to_message(std::move(too_large), parser.get().version(), false, false);
      co_await bhttp::async_write(*conn->socket, res, asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    if (ec) break;
    conn->busy = true;
    auto msg = parser.release();
    const bool head = msg.method() == bhttp::verb::head;
    const unsigned version = msg.version();
    const bool wants_keep_alive = msg.keep_alive();
    Response response = co_await call_handler(state->handler, to_request(std::move(msg), remote));
    if (response.takeover) {
      // One answered while a drain runs is not started: the drain would only end it.
      conn->taken_over = true;
      if (!state->draining_flag.load(std::memory_order_acquire))
        co_await run_takeover(*conn, buffer, response, version, head);
      break;  // the takeover owned the connection to its end; nothing follows on it
    }
    const bool keep_alive = wants_keep_alive && !state->draining_flag.load(std::memory_order_acquire);
    auto res = to_message(std::move(response), version, keep_alive, head);
    co_await bhttp::async_write(*conn->socket, res, asio::redirect_error(asio::use_awaitable, ec));
    conn->busy = false;
    if (ec || !keep_alive) break;
  }
  close_socket(*conn->socket);
  state->remove(id);
}

async::Task<void> accept_loop(std::shared_ptr<ServerState> state, std::shared_ptr<tcp::acceptor> acceptor,
                              asio::any_io_executor ex) {
  for (;;) {
    Strand strand = asio::make_strand(ex);
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      continue;  // a failed accept (a peer that went away, too many files) ends only itself
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::uint64_t id;
    {
      std::lock_guard lock(state->mu);
      id = state->next_id++;
    }
    auto conn = std::make_shared<Connection>(std::move(socket));
    state->add(id, conn);
    if (state->draining_flag.load(std::memory_order_acquire)) state->close_connections(false);
    asio::co_spawn(strand, serve_connection(state, conn, id), asio::detached);
  }
}

// Resolves "host:port" and binds the first address that accepts a listener.
Result<std::shared_ptr<tcp::acceptor>, VelderError> bind_listener(asio::any_io_executor ex, const std::string& host,
                                                                  std::uint16_t port) {
  const std::string address = fmt::format("{}:{}", host, port);
  auto fail = [&](std::string_view cause) {
    return std::unexpected(VelderError::bind(fmt::format("failed to bind to {}: {}", address, cause)));
  };
  tcp::resolver resolver(ex);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
  if (ec) return fail(ec.message());
  if (results.empty()) return fail("could not resolve to any address");
  std::string last_error = "could not resolve to any address";
  for (const auto& entry : results) {
    auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(ex));
    const tcp::endpoint ep = entry.endpoint();
    acceptor->open(ep.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last_error = ec.message();
      continue;
    }
    return acceptor;
  }
  return fail(last_error);
}

}  // namespace

async::Task<Result<ServeOutcome, VelderError>> serve_handler(Handler handler, ListenOptions options,
                                                             async::CancellationToken shutdown) {
  auto ex = co_await asio::this_coro::executor;
  auto bound = bind_listener(ex, options.host, options.port);
  if (!bound) co_return std::unexpected(std::move(bound.error()));
  std::shared_ptr<tcp::acceptor> acceptor = std::move(*bound);
  boost::system::error_code ec;
  tcp::endpoint local = acceptor->local_endpoint(ec);
  if (ec) co_return std::unexpected(VelderError::bind(fmt::format("failed to get local address: {}", ec.message())));
  const std::string local_text = endpoint_text(local);
  obs::emit(obs::Level::Info, kServerTarget, "Velder server started", {{"address", local_text}});

  auto state = std::make_shared<ServerState>();
  state->handler = std::move(handler);
  state->max_body = options.max_body_bytes;
  asio::co_spawn(acceptor->get_executor(), accept_loop(state, acceptor, ex), asio::detached);
  if (options.on_listening) options.on_listening(local_text, local.port());

  // The shutdown signal: stop accepting, drain, and arm the drain deadline.
  auto timer = std::make_shared<asio::steady_timer>(ex);
  const auto budget = options.drain;
  auto registration = shutdown.on_cancel([state, acceptor, timer, budget] {
    asio::post(acceptor->get_executor(), [state, acceptor, timer, budget] {
      obs::emit(obs::Level::Info, kServerTarget, "shutdown signal received, beginning graceful shutdown");
      boost::system::error_code ignored;
      acceptor->close(ignored);
      state->begin_drain();
      if (budget.count() <= 0) {
        state->outcome.set(ServeOutcome::DrainTimedOut);
        return;
      }
      timer->expires_after(budget);
      timer->async_wait([state](boost::system::error_code e) {
        if (!e) state->outcome.set(ServeOutcome::DrainTimedOut);
      });
    });
  });

  ServeOutcome outcome = co_await state->outcome.wait();
  registration = {};
  // The timer belongs to the acceptor's strand, where the shutdown step may still be arming it.
  asio::post(acceptor->get_executor(), [timer] { timer->cancel(); });
  if (outcome == ServeOutcome::Drained) {
    obs::emit(obs::Level::Info, kServerTarget, "Velder server stopped");
  } else {
    if (budget.count() > 0) {
      obs::emit(obs::Level::Warn, kServerTarget,
                "graceful shutdown exceeded its timeout; stopped waiting for in-flight requests",
                {{"timeout_secs", std::to_string(budget.count())}});
    } else {
      obs::emit(obs::Level::Debug, kServerTarget, "graceful shutdown drain budget is 0; stopped without draining");
    }
    state->close_connections(true);
  }
  co_return outcome;
}

}  // namespace verided::velder::server
