#include "http/internal/connection.hpp"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <fmt/format.h>

#include "core/base64.hpp"
#include "url/percent_encoding.hpp"

namespace verided::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

std::string display_authority(const url::Url& u) {
  std::string out = u.hostname();
  if (auto port = u.port_or_default()) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::string display_url(const url::Url& u) {
  return fmt::format("{}://{}{}", u.scheme(), display_authority(u),
                     u.has_opaque_path() ? std::string() : u.path());
}

std::string basic_credentials(const url::Url& u) {
  return "Basic " + core::base64::encode(url::percent_decode(u.username()) + ":" + url::percent_decode(u.password()));
}

std::string pool_key(const url::Url& u) {
  std::string key = u.scheme();
  key += "://";
  key += display_authority(u);
  return key;
}

std::string proxied_pool_key(const url::Url& target, const url::Url& proxy) {
  // Plain requests share the proxy's connections; a tunnel belongs to its target.
  std::string key = "proxy:" + display_authority(proxy);
  if (target.scheme() == "https") key += "|" + pool_key(target);
  return key;
}

std::string Deadline::description() const {
  if (span.count() % 1000 == 0) return fmt::format("{} time-out of {}s elapsed", what, span.count() / 1000);
  return fmt::format("{} time-out of {}ms elapsed", what, span.count());
}

// ---------------------------------------------------------------------------
// Errors

HttpError timeout_error(const url::Url& u, const Deadline& d) {
  return HttpError(HttpError::Kind::Timeout, fmt::format("request to {} timed out", display_url(u)),
                   {d.description()}, std::make_error_code(std::errc::timed_out));
}

HttpError io_error(const boost::system::error_code& ec, const url::Url& u, const Deadline& d) {
  if (ec == beast::error::timeout) return timeout_error(u, d);
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof) {
    return HttpError(HttpError::Kind::Io, fmt::format("connection to {} failed", display_authority(u)),
                     {"the server closed the connection before the response was complete"}, ec);
  }
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
    return HttpError(HttpError::Kind::Protocol,
                     fmt::format("invalid HTTP response from {}", display_url(u)), {ec.message()},
                     ec);
  }
  return HttpError(HttpError::Kind::Io, fmt::format("connection to {} failed", display_authority(u)),
                   {ec.message()}, ec);
}

// ---------------------------------------------------------------------------
// Deadline watch

// The watchdog of one connection. `deadline_` is the limit of the operations under
// way; whenever it is set, a timer is armed no later than it. The timer's handler runs
// on any worker, so everything it touches is guarded by the mutex; the connection
// retires the watch before its socket closes, so a late handler never shuts down a
// descriptor that has been reused.
class DeadlineWatch : public std::enable_shared_from_this<DeadlineWatch> {
 public:
  DeadlineWatch(const asio::any_io_executor& executor, int fd) : timer_(executor), fd_(fd) {}

  void set(Clock::time_point at) {
    std::lock_guard lock(mu_);
    deadline_ = at;
    if (retired_ || expired() || at == Clock::time_point::max()) return;
    if (at <= Clock::now()) return expire();
    if (at < armed_for_) arm(at);
  }

  bool expired() const { return expired_.load(std::memory_order_acquire); }

  void retire() {
    std::lock_guard lock(mu_);
    retired_ = true;
    timer_.cancel();
  }

 private:
  // REQUIRES: mu_ held.
  void arm(Clock::time_point at) {
    armed_for_ = at;
    const std::uint64_t generation = ++generation_;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), generation](boost::system::error_code ec) {
      if (!ec) self->on_timer(generation);
    });
  }

  void on_timer(std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (generation != generation_ || retired_) return;  // re-armed since, or retired
    armed_for_ = Clock::time_point::max();
    if (deadline_ == Clock::time_point::max() || expired()) return;
    if (Clock::now() >= deadline_) return expire();
    arm(deadline_);
  }

  // REQUIRES: mu_ held. A shut-down socket ends a pending read or write at once, and
  // any later one too; the outcome is then reported as a time-out.
  void expire() {
    expired_.store(true, std::memory_order_release);
    ::shutdown(fd_, SHUT_RDWR);
  }

  std::mutex mu_;
  asio::steady_timer timer_;
  const int fd_;
  bool retired_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_for_ = Clock::time_point::max();
  std::uint64_t generation_ = 0;
  std::atomic<bool> expired_{false};
};

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(std::string key, void* context, std::unique_ptr<beast::tcp_stream> plain)
    : key_(std::move(key)), context_(context), plain_(std::move(plain)) {
  plain_->expires_never();
  // Synchronous writes report would_block instead of waiting; asynchronous operations
  // are not affected.
  boost::system::error_code ignored;
  plain_->socket().non_blocking(true, ignored);
  watch_ = std::make_shared<DeadlineWatch>(plain_->get_executor(), plain_->socket().native_handle());
}

Connection::Connection(std::string key, void* context,
                       std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls)
    : key_(std::move(key)), context_(context), tls_(std::move(tls)) {
  tls_->next_layer().expires_never();
  watch_ = std::make_shared<DeadlineWatch>(tls_->next_layer().get_executor(),
                                           tls_->next_layer().socket().native_handle());
}

Connection::~Connection() { watch_->retire(); }

void Connection::set_deadline(const Deadline& d) { watch_->set(d.at); }

boost::system::error_code Connection::outcome_code(boost::system::error_code ec) const {
  if (ec && watch_->expired()) return beast::error::timeout;
  return ec;
}

namespace {

// The buffers without their first `n` bytes.
std::array<asio::const_buffer, 3> connection_buffers_after(std::array<asio::const_buffer, 3> buffers,
                                                           std::size_t n) {
  for (auto& b : buffers) {
    const std::size_t skip = std::min(n, b.size());
    b += skip;
    n -= skip;
  }
  return buffers;
}

}  // namespace

asio::awaitable<IoOutcome> Connection::write(std::array<asio::const_buffer, 3> buffers) {
  if (watch_->expired()) co_return IoOutcome{beast::error::timeout, 0};
  boost::system::error_code ec;
  if (tls_) {
    const std::size_t n =
        co_await asio::async_write(*tls_, buffers, asio::redirect_error(asio::use_awaitable, ec));
    co_return IoOutcome{outcome_code(ec), n};
  }
  // A request usually fits the socket's send buffer: it goes out at once, without a
  // suspension and a hand-over to another worker, and only a rest that does not fit
  // waits for the socket. (The socket is in non-blocking mode: see the constructor.)
  written_at_ = Clock::now();
  std::size_t n = plain_->socket().write_some(buffers, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  if (!ec && n < asio::buffer_size(buffers)) {
    n += co_await asio::async_write(plain_->socket(), connection_buffers_after(buffers, n),
                                    asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return IoOutcome{outcome_code(ec), n};
}

namespace {

// How long the calling thread may watch for an answer: about twice as long as answers on
// the connection have lately taken, at least kMinWatch, and not at all once they take
// longer than kMaxWatch (a distant server, a slow handler): those go to the reactor at once.
#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer watching only slows the run down.
constexpr auto kMaxWatch = std::chrono::microseconds(0);
#else
constexpr auto kMaxWatch = std::chrono::microseconds(200);
#endif
constexpr auto kMinWatch = std::chrono::microseconds(30);

// Answers awaited right now on any connection of the process, and when two last were at
// once. A thread watching one socket runs nothing else meanwhile, so it watches only while
// requests come one at a time: once several have been in flight together (a batch,
// concurrent callers) every answer goes to the reactor, which hands each to whichever
// worker is free, until kAloneFor has passed without that.
constexpr auto kAloneFor = std::chrono::milliseconds(10);
// Each on a cache line of its own: they are touched by every worker that reads an answer.
alignas(64) std::atomic<int> answers_awaited{0};
alignas(64) std::atomic<Clock::rep> last_together{0};

class AwaitingAnswer {
 public:
  AwaitingAnswer() {
    if (answers_awaited.fetch_add(1, std::memory_order_relaxed) > 0) note_together();
  }
  ~AwaitingAnswer() { answers_awaited.fetch_sub(1, std::memory_order_relaxed); }
  AwaitingAnswer(const AwaitingAnswer&) = delete;
  AwaitingAnswer& operator=(const AwaitingAnswer&) = delete;

  // Written at most once a millisecond, so that answers awaited together do not contend
  // for the line at every read.
  static void note_together() {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    constexpr Clock::rep kEvery = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1)).count();
    if (now - last_together.load(std::memory_order_relaxed) >= kEvery)
      last_together.store(now, std::memory_order_relaxed);
  }

  // Whether this answer is awaited alone, and answers have lately been awaited alone.
  static bool alone(Clock::time_point now) {
    if (answers_awaited.load(std::memory_order_relaxed) != 1) return false;
    const Clock::time_point together{Clock::duration(last_together.load(std::memory_order_relaxed))};
    return now - together >= kAloneFor;
  }
};

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace

// An answer from a near server arrives within tens of microseconds. Watching the socket
// that long on this thread is cheaper than handing the wait to the reactor, whose report
// resumes the request only after a worker has woken up for it: on a virtual machine a
// thread wake-up costs about as much as the answer itself. Between looks the thread yields
// the processor to any other thread that is ready to run.
bool Connection::answer_arrives_soon() const {
  if (kMaxWatch.count() == 0 || tls_ || written_at_ == Clock::time_point{} || answer_time_ > kMaxWatch) return false;
  const int fd = plain_->socket().native_handle();
  const auto until = written_at_ + std::max<Clock::duration>(2 * answer_time_, kMinWatch);
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    if (!AwaitingAnswer::alone(now)) return false;
    if (readable_now(fd)) return true;
    sched_yield();
  }
  return false;
}

std::size_t Connection::read_arrived_answer(asio::mutable_buffer into, boost::system::error_code& ec) {
  if (!answer_arrives_soon()) return 0;
  // The socket is in non-blocking mode (see the constructor): this never waits.
  const std::size_t n = plain_->socket().read_some(into, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  return n;
}

void Connection::note_answer() {
  if (written_at_ == Clock::time_point{}) return;
  const auto took = Clock::now() - written_at_;
  // A moving average over the last few answers, so that one slow answer does not end
  // watching; the first answer of a connection stands for itself.
  answer_time_ = answered_once_ ? (answer_time_ * 7 + took) / 8 : took;
  answered_once_ = true;
  written_at_ = Clock::time_point{};
}

bool Connection::looks_alive() {
  if (!tcp().socket().is_open() || buffer_.size() != 0) return false;
  char byte;
  ssize_t n = ::recv(tcp().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// ---------------------------------------------------------------------------
// Reading into a parser

boost::system::error_code parse_buffered(Connection& conn, bhttp::basic_parser<false>& parser) {
  auto& buffer = conn.buffer();
  boost::system::error_code ec = bhttp::error::need_more;
  if (buffer.size() != 0) {
    ec = {};
    buffer.consume(parser.put(buffer.data(), ec));
  }
  return ec;
}

asio::awaitable<boost::system::error_code> read_some_into(Connection& conn, bhttp::basic_parser<false>& parser) {
  boost::system::error_code ec = parse_buffered(conn, parser);
  if (ec != bhttp::error::need_more) co_return ec;
  auto& buffer = conn.buffer();
  while (true) {
    if (conn.watch_->expired()) co_return beast::error::timeout;
    const std::size_t room = beast::read_size(buffer, 65536);
    if (room == 0) co_return bhttp::error::buffer_overflow;
    const auto into = buffer.prepare(room);
    boost::system::error_code read_ec;
    std::size_t n = 0;
    AwaitingAnswer awaiting;
    if (conn.tls_) {
      n = co_await conn.tls_->async_read_some(into, asio::redirect_error(asio::use_awaitable, read_ec));
    } else {
      n = conn.read_arrived_answer(into, read_ec);
      if (n == 0 && !read_ec)
        n = co_await conn.plain_->socket().async_read_some(into, asio::redirect_error(asio::use_awaitable, read_ec));
      conn.note_answer();
    }
    buffer.commit(n);
    read_ec = conn.outcome_code(read_ec);
    if (read_ec == asio::error::eof) {
      // The peer closed: the end of a body delimited by the close, else a cut message.
      if (!parser.got_some()) co_return bhttp::error::end_of_stream;
      ec = {};
      parser.put_eof(ec);
      co_return ec;
    }
    if (read_ec) co_return read_ec;
    ec = parse_buffered(conn, parser);
    if (ec != bhttp::error::need_more) co_return ec;
  }
}

// ---------------------------------------------------------------------------
// Pool

namespace {

// Closes the idle connections of an execution context before it goes away: a
// socket must not outlive the context it was opened on.
class PoolRegistry final : public asio::execution_context::service {
 public:
  using key_type = PoolRegistry;
  static inline asio::execution_context::id id;

  explicit PoolRegistry(asio::execution_context& ctx) : service(ctx) {}

  void add(const std::shared_ptr<Pool>& pool) {
    std::lock_guard lock(mu_);
    std::erase_if(pools_, [](const std::weak_ptr<Pool>& p) { return p.expired(); });
    for (const auto& p : pools_) {
      if (p.lock() == pool) return;
    }
    pools_.push_back(pool);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Pool>> pools;
    {
      std::lock_guard lock(mu_);
      pools.swap(pools_);
    }
    for (const auto& weak : pools) {
      if (auto pool = weak.lock()) pool->drop_context(&context());
    }
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<Pool>> pools_;
};

}  // namespace

namespace {

constexpr std::size_t kEmptyListsKept = 64;

}  // namespace

std::unique_ptr<Connection> Pool::take(const std::string& key, void* context) {
  // Each candidate leaves the list under the lock and is looked at outside it: that look
  // is a system call, and concurrent requests to the host should not queue behind it.
  while (std::unique_ptr<Connection> c = take_newest(key, context)) {
    if (Clock::now() - c->idle_since < idle_timeout_ && c->looks_alive()) {
      c->reused = true;
      return c;
    }
  }  // a stale connection closes here, outside the lock
  return nullptr;
}

std::unique_ptr<Connection> Pool::take_newest(const std::string& key, void* context) {
  std::lock_guard lock(mu_);
  auto it = idle_.find(key);
  if (it == idle_.end()) return nullptr;
  auto& list = it->second;
  std::unique_ptr<Connection> found;
  // Newest first: the most recently used connection is the likeliest to be alive.
  for (auto i = list.size(); i-- > 0;) {
    if (list[i]->context() != context) continue;
    found = std::move(list[i]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  // An emptied list is kept while few hosts are known, so that handing the connection
  // back does not allocate it anew; past that, lists of hosts no longer used go.
  if (list.empty() && idle_.size() > kEmptyListsKept) idle_.erase(it);
  return found;
}

void Pool::put(std::unique_ptr<Connection> c, asio::execution_context& context) {
  if (max_idle_ == 0) return;
  c->idle_since = Clock::now();
  std::unique_ptr<Connection> evicted;
  std::unique_lock lock(mu_);
  if (std::find(registered_.begin(), registered_.end(), &context) == registered_.end()) {
    // Once per context: the context drops this pool's connections when it shuts down
    // (and the pool forgets the context then, so a context later made at the same
    // address registers again).
    lock.unlock();
    asio::use_service<PoolRegistry>(context).add(shared_from_this());
    lock.lock();
    registered_.push_back(&context);
  }
  auto& list = idle_[c->key()];
  if (list.size() >= max_idle_) {
    evicted = std::move(list.front());
    list.erase(list.begin());
  }
  list.push_back(std::move(c));
}

void Pool::drop_context(void* context) {
  std::vector<std::unique_ptr<Connection>> dropped;
  std::lock_guard lock(mu_);
  std::erase(registered_, context);
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto& list = it->second;
    for (auto& c : list) {
      if (c->context() == context) dropped.push_back(std::move(c));
    }
    std::erase(list, nullptr);
    it = list.empty() ? idle_.erase(it) : std::next(it);
  }
}

std::size_t Pool::idle_count() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& [key, list] : idle_) n += list.size();
  return n;
}

}  // namespace verided::http::detail
