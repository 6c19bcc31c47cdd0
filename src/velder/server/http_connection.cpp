// The Beast side of the server: bind, the accept loop (pausing while accepts fail for want
// of descriptors or memory), one coroutine per connection on its own strand, the watch
// that ends reads past their deadline, and the graceful drain.
#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "observability/diag.hpp"
#include "velder/server/internal/connection.hpp"
#include "velder/server/internal/request_reader.hpp"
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

using internal::Clock;
using internal::close_socket;
using internal::Connection;
using internal::ReadOutcome;

struct ServerState {
  Handler handler;
  internal::ReadLimits limits;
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
  // Has each connection whose timed read is past its deadline cancel that read, on its
  // strand (where the deadline is checked again: the read may have ended meanwhile).
  void expire_due(Clock::time_point now) {
    const Clock::rep ticks = now.time_since_epoch().count();
    std::vector<std::shared_ptr<Connection>> due;
    {
      std::lock_guard lock(mu);
      for (auto& [id, c] : connections) {
        const Clock::rep d = c->deadline.load(std::memory_order_relaxed);
        if (d != 0 && d <= ticks) due.push_back(c);
      }
    }
    for (auto& c : due) asio::post(c->socket->get_executor(), [c, now] { c->expire_if_due(now); });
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

// The staged close of a connection the server ends after an answer: the write side is shut
// first and what the client still sends (the rest of a refused request, a pipelined request,
// a stray CRLF) is read and dropped for a moment (at most kLingerBytes), until the client
// closes its side. Closing on unread bytes would make the kernel reset the connection, and
// with it the part of the answer the client has not read yet.
constexpr std::size_t kLingerBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kLingerTime{2000};

async::Task<void> linger_close(Connection& conn, beast::flat_buffer& buffer, std::chrono::milliseconds header_timeout) {
  boost::system::error_code ec;
  conn.socket->shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  const Clock::time_point until = Clock::now() + std::min(header_timeout, kLingerTime);
  for (std::size_t dropped = 0; dropped < kLingerBytes;) {
    buffer.consume(buffer.size());
    if (co_await internal::read_some_until(conn, buffer, until)) break;
    dropped += buffer.size();
  }
}

// Answers a refused request and closes, in stages when the client may still be sending.
async::Task<void> refuse(Connection& conn, beast::flat_buffer& buffer, ReadOutcome refused,
                         std::chrono::milliseconds header_timeout) {
  auto res = to_message(std::move(refused.refusal), 11, false, false);
  boost::system::error_code ec;
  co_await bhttp::async_write(*conn.socket, res, asio::redirect_error(asio::use_awaitable, ec));
  if (ec || !refused.unread_input) co_return;
  auto lingering = linger_close(conn, buffer, header_timeout);
  co_await std::move(lingering);
}

async::Task<void> serve_connection(std::shared_ptr<ServerState> state,
                                   std::shared_ptr<Connection> conn, std::uint64_t id,
                                   Clock::time_point accepted) {
  std::string remote;
  {
    boost::system::error_code ec;
    auto ep = conn->socket->remote_endpoint(ec);
    if (!ec) remote = endpoint_text(ep);
  }
  beast::flat_buffer buffer;
  std::optional<Clock::time_point> first = accepted;
  for (;;) {
    ReadOutcome in;
    co_await internal::read_request(*conn, buffer, state->limits,
                                    std::exchange(first, std::nullopt), in);
    if (in.kind == ReadOutcome::Kind::Closed) break;
    if (in.kind == ReadOutcome::Kind::Refused) {
      auto refusing = refuse(*conn, buffer, std::move(in), state->limits.header_timeout);
      co_await std::move(refusing);
      break;
    }
    conn->busy = true;
    in.request.remote_addr = remote;
    Response response = co_await call_handler(state->handler, std::move(in.request));
    if (response.takeover) {
      // One answered while a drain runs is not started: the drain would only end it.
      conn->taken_over = true;
      if (!state->draining_flag.load(std::memory_order_acquire))
        co_await run_takeover(*conn, buffer, response, in.version, in.head);
      break;  // the takeover owned the connection to its end; nothing follows on it
    }
    const bool keep_alive = in.keep_alive && !state->draining_flag.load(std::memory_order_acquire);
    auto res = to_message(std::move(response), in.version, keep_alive, in.head);
    boost::system::error_code ec;
    co_await bhttp::async_write(*conn->socket, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    // A drain that began during the write may already have passed this connection by as
    // busy (its close can reach the strand before the write's completion does): it is not
    // coming back, so a kept-alive connection ends here rather than idling out the budget.
    // It stays busy while it closes in stages, so a drain waits for that instead of cutting it.
    if (!keep_alive || state->draining_flag.load(std::memory_order_acquire)) {
      auto lingering = linger_close(*conn, buffer, state->limits.header_timeout);
      co_await std::move(lingering);
      break;
    }
    conn->busy = false;
  }
  close_socket(*conn->socket);
  state->remove(id);
}

// Accept failures of the pending peer alone (it went away before the accept): the next
// accept may succeed at once.
bool peer_failure(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
         (ec.category() == boost::system::system_category() && ec.value() == EPROTO);
}

// Any other failure (out of descriptors, of memory) lasts until something is released, and
// the listener stays readable meanwhile: the loop pauses, from 5 ms doubling to 1 s.
std::chrono::milliseconds next_pause(std::chrono::milliseconds pause) {
  return std::clamp(pause * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
}

async::Task<void> accept_loop(std::shared_ptr<ServerState> state, std::shared_ptr<tcp::acceptor> acceptor,
                              asio::any_io_executor ex) {
  asio::steady_timer pause_timer(acceptor->get_executor());
  std::chrono::milliseconds pause{0};
  for (;;) {
    Strand strand = asio::make_strand(ex);
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor->async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (peer_failure(ec)) continue;
      pause = next_pause(pause);
      obs::emit(obs::Level::Warn, kServerTarget, "accept failed; pausing before the next accept",
                {{"error", ec.message()}, {"pause_ms", std::to_string(pause.count())}});
      pause_timer.expires_after(pause);
      co_await pause_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    pause = std::chrono::milliseconds(0);
    const Clock::time_point accepted = Clock::now();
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
    asio::co_spawn(strand, serve_connection(state, conn, id, accepted), asio::detached);
  }
}

// How often the watch looks at the deadlines: a tenth of the shorter time-out, so a read
// ends at most that much past its deadline.
Clock::duration watch_tick(const internal::ReadLimits& limits) {
  const auto shorter = std::min(limits.header_timeout, limits.idle_timeout);
  return std::clamp<Clock::duration>(shorter / 10, std::chrono::milliseconds(5),
                                     std::chrono::seconds(1));
}

async::Task<void> watch_deadlines(std::shared_ptr<ServerState> state,
                                  std::shared_ptr<asio::steady_timer> timer) {
  const Clock::duration tick = watch_tick(state->limits);
  for (;;) {
    timer->expires_after(tick);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    state->expire_due(Clock::now());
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

// A time-out of zero or less would end every read at once; the shortest is a millisecond.
internal::ReadLimits read_limits(const ListenOptions& options) {
  constexpr std::chrono::milliseconds kShortest{1};
  internal::ReadLimits limits;
  limits.max_body = options.max_body_bytes;
  limits.max_header = options.max_header_bytes;
  limits.max_chunk_extensions = options.max_chunk_extension_bytes;
  limits.header_timeout = std::max(options.header_read_timeout, kShortest);
  limits.idle_timeout = std::max(options.keep_alive_timeout, kShortest);
  return limits;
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
  state->limits = read_limits(options);
  asio::co_spawn(acceptor->get_executor(), accept_loop(state, acceptor, ex), asio::detached);
  auto watch_timer = std::make_shared<asio::steady_timer>(acceptor->get_executor());
  asio::co_spawn(acceptor->get_executor(), watch_deadlines(state, watch_timer), asio::detached);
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
  // The timers belong to the acceptor's strand, where the shutdown step may still be arming
  // one. The acceptor is let go there too, in turn with the watch's and the accept loop's
  // last steps, which release their share of the strand.
  auto strand = acceptor->get_executor();
  asio::post(strand, [timer, watch_timer = std::move(watch_timer), acceptor = std::move(acceptor)] {
    timer->cancel();
    watch_timer->cancel();
  });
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
