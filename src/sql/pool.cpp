#include "sql/pool.hpp"

#include <algorithm>
#include <variant>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/secure_wipe.hpp"
#include "core/text_forms.hpp"
#include "observability/diag.hpp"
#include "async/blocking_pool.hpp"
#include "async/runtime.hpp"
#include "redact/driver_error_redact.hpp"
#include "sql/internal/connection_steps.hpp"
#include "sql/internal/pool_shared.hpp"
#include "sql/internal/result_forms.hpp"

namespace verided::sql {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
// How recently a connection must have been in use for the socket check to stand in for a ping.
constexpr auto kRecentlyUsed = std::chrono::seconds(1);

namespace detail {

// What a waiter is given: a connection, leave to open one, or nothing (time-out or
// a closed pool).
struct OpenPermit {};
struct Closed {};
struct TimedOut {};
using Grant = std::variant<std::monostate, RawPtr, OpenPermit, Closed, TimedOut>;

// One task waiting in acquire. Whoever completes it first (a releaser, the closer or
// the time-out) decides its grant; later attempts are refused.
struct Waiter {
  std::mutex mu;
  bool done = false;
  Grant grant;
  // Resumes the waiting task on its own executor.
  std::move_only_function<void()> resume;

  // Gives `g` to the waiter; false (and `g` untouched) when it was already completed.
  bool complete(Grant& g) {
    std::move_only_function<void()> r;
    {
      std::lock_guard lock(mu);
      if (done) return false;
      done = true;
      grant = std::move(g);
      r = std::move(resume);
      resume = nullptr;
    }
    if (r) r();
    return true;
  }
};

namespace {

void close_later(RawPtr raw) {
  if (!raw) return;
  async::spawn_blocking([r = std::move(raw)]() mutable { r.reset(); });
}

async::Task<void> wait_for(std::shared_ptr<Waiter> w, Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, deadline);
  timer.async_wait([w](boost::system::error_code ec) {
    if (ec) return;
    Grant g = TimedOut{};
    w->complete(g);
  });
  // Named, not a temporary of the co_await expression: g++ 12 destroys such
  // temporaries twice.
  auto initiate = [w](auto handler) {
    auto hex = asio::get_associated_executor(handler);
    std::unique_lock lock(w->mu);
    if (w->done) {
      lock.unlock();
      asio::post(hex, std::move(handler));
      return;
    }
    w->resume = [hex, h = std::move(handler)]() mutable { asio::post(hex, std::move(h)); };
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                         asio::use_awaitable);
  timer.cancel();
}

bool over_age(const PoolOptions& o, const RawConnection& raw, Clock::time_point now) {
  return o.max_lifetime && now - raw.created >= *o.max_lifetime;
}

// `t` plus `d`, or the clock's end when that lies past it.
Clock::time_point later_by(Clock::time_point t, std::chrono::milliseconds d) {
  if (d >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - t))
    return Clock::time_point::max();
  return t + d;
}

// When an idle connection is due to retire: past its lifetime, or past the idle time-out
// while that counts (the pool holds more than its minimum); the clock's end when neither
// applies.
Clock::time_point retires_at(const PoolOptions& o, const RawConnection& raw, bool idle_counts) {
  auto due = Clock::time_point::max();
  if (idle_counts && o.idle_timeout) due = later_by(raw.idle_since, *o.idle_timeout);
  if (o.max_lifetime) due = std::min(due, later_by(raw.created, *o.max_lifetime));
  return due;
}

}  // namespace

PoolShared::~PoolShared() {
  close_later(RawPtr(hot.exchange(nullptr)));
  for (auto& raw : idle) close_later(std::move(raw));
}

void PoolShared::grant_open_locked() {
  while (!waiters.empty() && size < options.max_connections) {
    auto w = waiters.front();
    waiters.pop_front();
    note_waiters_locked();
    Grant g = OpenPermit{};
    if (w->complete(g)) {
      ++size;
      return;
    }
  }
}

void PoolShared::drain_hot_locked() {
  if (hot.load() == nullptr) return;
  RawPtr raw(hot.exchange(nullptr));
  if (!raw) return;
  idle.push_back(std::move(raw));
}

// The same times as reap_idle_locked (below) retires them by.
void PoolShared::note_idle_due_locked() {
  auto due = Clock::time_point::max();
  if (options.idle_timeout || options.max_lifetime) {
    const bool idle_counts = size > options.min_connections;
    for (const RawPtr& raw : idle) due = std::min(due, retires_at(options, *raw, idle_counts));
  }
  idle_due.store(due.time_since_epoch().count());
}

RawPtr PoolShared::take_hot(Clock::time_point now) {
  if (waiting.load() != 0 || closed.load() || now.time_since_epoch().count() >= idle_due.load()) return nullptr;
  if (hot.load() == nullptr) return nullptr;
  return RawPtr(hot.exchange(nullptr));
}

// Each side stores first and looks at the other's store next (a give-back: `hot`, then
// `waiting` and `closed`; a waiter: `waiting`, then `hot`; the closer: `closed`, then
// `hot`), all sequentially consistent, so that at least one of them sees the other: a
// connection never stays at hand while someone waits, nor after the pool closed.
bool PoolShared::park(RawPtr& raw, Clock::time_point now) {
  if (raw->broken || raw->in_operation || over_age(options, *raw, now)) return false;
  if (waiting.load() != 0 || closed.load()) return false;
  raw->idle_since = now;
  RawConnection* none = nullptr;
  if (!hot.compare_exchange_strong(none, raw.get())) return false;
  raw.release();
  // A waiter that queued, or a close that began, since the looks above may have missed it:
  // whoever takes it back first gives it the way through the mutex.
  if (waiting.load() != 0 || closed.load()) {
    if (RawPtr back{hot.exchange(nullptr)}) hand_back(std::move(back), now);
  }
  return true;
}

void PoolShared::release(RawPtr raw, Clock::time_point now) {
  const bool kept = raw->keep_transaction && !raw->pending_rollback && raw->tx_depth == 0;
  if (!raw->broken && !raw->in_operation && !kept &&
      (raw->pending_rollback || raw->tx_depth > 0 || raw->in_transaction())) {
    // A transaction is still open (also one begun by a plain "BEGIN" statement): end it
    // before anyone else gets the connection.
    async::spawn_blocking([self = shared_from_this(), r = std::move(raw)]() mutable {
      if (!r->rollback_blocking()) r->broken = true;
      r->pending_rollback = false;
      r->tx_depth = 0;
      r->keep_transaction = false;
      self->give_back(std::move(r), Clock::now());
    });
    return;
  }
  give_back(std::move(raw), now);
}

void PoolShared::give_back(RawPtr raw, Clock::time_point now) {
  if (park(raw, now)) return;
  hand_back(std::move(raw), now);
}

void PoolShared::hand_back(RawPtr raw, Clock::time_point now) {
  RawPtr to_close;
  {
    std::lock_guard lock(mu);
    if (closed || raw->broken || raw->in_operation || over_age(options, *raw, now)) {
      to_close = std::move(raw);
      --size;
      if (!closed) grant_open_locked();
    } else {
      while (!waiters.empty()) {
        auto w = waiters.front();
        waiters.pop_front();
        note_waiters_locked();
        Grant g = std::move(raw);
        if (w->complete(g)) return;
        raw = std::move(std::get<RawPtr>(g));
      }
      raw->idle_since = now;
      idle.push_back(std::move(raw));
    }
    note_idle_due_locked();
  }
  close_later(std::move(to_close));
}

}  // namespace detail
}  // namespace verided::sql

namespace verided::sql {

namespace {

using detail::PoolShared;
using detail::RawPtr;

async::Task<Result<RawPtr, SqlError>> open_raw(ConnectOptions options, Clock::time_point deadline) {
  switch (options.backend()) {
    case Backend::Sqlite: co_return co_await detail::connect_sqlite(*options.sqlite());
    case Backend::Postgres: co_return co_await detail::connect_postgres(*options.postgres(), deadline);
    case Backend::MySql: co_return co_await detail::connect_mysql(*options.mysql(), deadline);
  }
  co_return unexpected(SqlError::configuration("unknown backend"));
}

// Why opening a connection failed: the connection itself, or the after-connect hook on
// a connection that did open.
struct OpenFailure {
  SqlError error;
  bool in_hook = false;
};

// Opens a new physical connection and runs the after-connect hook on it.
async::Task<Result<RawPtr, OpenFailure>> open_connection(std::shared_ptr<PoolShared> s,
                                                        Clock::time_point deadline) {
  ConnectOptions options = [&] {
    std::lock_guard lock(s->mu);
    return s->connect_options;
  }();
  auto raw = co_await open_raw(std::move(options), deadline);
  if (!raw) co_return unexpected(OpenFailure{raw.error(), false});
  if (s->options.after_connect) {
    Connection conn(std::move(*raw), nullptr);
    auto hooked = co_await s->options.after_connect(conn);
    if (!hooked) {
      // Closed without ceremony: it never served anyone.
      detail::close_later(conn.release_raw());
      co_return unexpected(OpenFailure{hooked.error(), true});
    }
    co_return conn.release_raw();
  }
  co_return std::move(*raw);
}

// Opens a connection for an acquisition. A failing after-connect hook is retried after a
// short back-off until the acquire deadline, which then ends it as a time-out; a
// connection that cannot be opened at all fails at once.
async::Task<Result<RawPtr, SqlError>> open_until_deadline(std::shared_ptr<PoolShared> s,
                                                         Clock::time_point deadline) {
  auto backoff = std::chrono::milliseconds(10);
  for (;;) {
    auto opened = co_await open_connection(s, deadline);
    if (opened) co_return std::move(*opened);
    if (!opened.error().in_hook) co_return unexpected(std::move(opened.error().error));
    observability::emit(observability::Level::Error, "verided_sql::pool",
                        "error returned from after_connect",
                        {{"error", redact::redact_driver_error(opened.error().error)}});
    const auto now = Clock::now();
    if (now >= deadline || s->closed) co_return unexpected(SqlError::pool_timed_out());
    auto pause = async::sleep_for(std::min<Clock::duration>(deadline - now, backoff));
    co_await std::move(pause);
    backoff = std::min<std::chrono::milliseconds>(backoff * 2, std::chrono::milliseconds(250));
  }
}

// Closes idle connections past the idle time-out, keeping the minimum open.
void reap_idle_locked(PoolShared& s, Clock::time_point now, std::vector<RawPtr>& out) {
  if (!s.options.idle_timeout && !s.options.max_lifetime) return;
  for (auto it = s.idle.begin(); it != s.idle.end();) {
    // Each retirement lowers the size: the minimum stays open.
    if (now >= detail::retires_at(s.options, **it, s.size > s.options.min_connections)) {
      out.push_back(std::move(*it));
      it = s.idle.erase(it);
      --s.size;
    } else {
      ++it;
    }
  }
}

// Reports an acquisition begun at `start` that took long.
void note_acquired(const PoolShared& s, Clock::time_point start) {
  const auto elapsed = Clock::now() - start;
  if (elapsed >= s.options.slow_acquire_threshold)
    observability::emit(observability::Level::Warn, "verided_sql::pool",
                        "acquired connection, but time to acquire exceeded slow threshold",
                        {{"acquired_after", core::text_forms::duration_debug(elapsed)},
                         {"slow_threshold", core::text_forms::duration_debug(s.options.slow_acquire_threshold)}});
}

// A connection handed out, reported when taking it took long.
Connection handed_out(RawPtr raw, std::shared_ptr<PoolShared> s, Clock::time_point start) {
  note_acquired(*s, start);
  return Connection(std::move(raw), std::move(s));
}

// What the first step of an acquisition gave: an idle connection, leave to open one, a place
// in the queue of waiters, or a closed pool.
struct FirstStep {
  bool closed = false;
  RawPtr got;
  Clock::time_point idle_since;
  bool may_open = false;
  std::shared_ptr<detail::Waiter> waiter;
};

// Whether a connection idle since its `idle_since` is past its time at `now`, or may be (the
// pool's size is not known here, so the idle time-out counts).
bool retiring(const PoolShared& s, const detail::RawConnection& raw, Clock::time_point now) {
  return now >= detail::retires_at(s.options, raw, true);
}

// The first step of an acquisition through the mutex: retires the idle connections past
// their time, then takes the most recently used idle one, or a slot to open one, or queues
// behind the waiters already there. Returns what a give-back put at hand meanwhile, once a
// waiter is queued. REQUIRES: `s.mu` held, nothing at hand.
RawPtr take_idle_or_queue_locked(PoolShared& s, Clock::time_point now, FirstStep& step, std::vector<RawPtr>& retired) {
  reap_idle_locked(s, now, retired);
  if (!retired.empty()) s.grant_open_locked();
  if (s.waiters.empty()) {
    if (!s.idle.empty()) {
      step.got = std::move(s.idle.back());
      step.idle_since = step.got->idle_since;
      s.idle.pop_back();
    } else if (s.size < s.options.max_connections) {
      ++s.size;
      step.may_open = true;
    }
  }
  s.note_idle_due_locked();
  if (step.got || step.may_open) return nullptr;
  step.waiter = std::make_shared<detail::Waiter>();
  s.waiters.push_back(step.waiter);
  s.note_waiters_locked();
  return RawPtr(s.hot.exchange(nullptr));
}

// The first step of an acquisition, at `now` and without waiting: the connection at hand when
// it may go; otherwise retires the idle connections past their time, then takes the most
// recently used idle one, or a slot to open one, or queues behind the waiters already there.
FirstStep take_or_queue(PoolShared& s, Clock::time_point now) {
  FirstStep step;
  step.idle_since = now;
  RawPtr hot = s.take_hot(now);
  if (hot && !retiring(s, *hot, now)) {
    step.idle_since = hot->idle_since;
    step.got = std::move(hot);
    return step;
  }
  std::vector<RawPtr> retired;
  RawPtr stray;
  {
    std::lock_guard lock(s.mu);
    if (s.closed) {
      // The close did not see the one taken from hand: it closes here.
      if (hot) {
        retired.push_back(std::move(hot));
        --s.size;
      }
      step.closed = true;
    } else {
      if (hot) s.idle.push_back(std::move(hot));
      s.drain_hot_locked();
      stray = take_idle_or_queue_locked(s, now, step, retired);
    }
  }
  for (auto& r : retired) detail::close_later(std::move(r));
  // Put at hand by a give-back that missed the waiter queued here: it goes to the first waiter.
  if (stray) s.hand_back(std::move(stray), now);
  return step;
}

// Whether a connection taken from the idle list at `taken` may go out at all: not broken and
// not over age.
bool sound_at(const PoolShared& s, const detail::RawConnection& raw, Clock::time_point taken) {
  return !raw.broken && !detail::over_age(s.options, raw, taken);
}

// Whether a sound connection is pinged before it goes out: when connections are tested before
// acquisition, unless it answered within the last second and has heard nothing from the server
// since (a close by the server shows at its socket).
bool needs_ping(const PoolShared& s, detail::RawConnection& raw, Clock::time_point idle_since, Clock::time_point taken) {
  return s.options.test_before_acquire && !(taken - idle_since < kRecentlyUsed && raw.quiet());
}

// Whether the connection the first step took (at `start`) can go out at once. Such a
// hand-out waited for nothing, so it cannot reach a slow-acquisition threshold above zero and
// the clock is not read again to tell.
bool goes_out_at_once(const PoolShared& s, const FirstStep& step, Clock::time_point start) {
  if (!step.got || !sound_at(s, *step.got, start) || needs_ping(s, *step.got, step.idle_since, start)) return false;
  if (s.options.slow_acquire_threshold <= Clock::duration::zero()) note_acquired(s, start);
  return true;
}

// The rest of an acquisition whose first step (at `start`) gave no connection to hand out at
// once: waits its turn, tests a connection that needs it, or opens one.
async::Task<Result<Connection, SqlError>> finish_acquire(std::shared_ptr<PoolShared> s, Clock::time_point start,
                                                         FirstStep step) {
  if (step.closed) co_return unexpected(SqlError::pool_closed());
  const auto deadline = start + s->options.acquire_timeout;
  RawPtr got = std::move(step.got);
  if (auto& waiter = step.waiter) {
    co_await detail::wait_for(waiter, deadline);
    detail::Grant grant;
    {
      std::lock_guard lock(waiter->mu);
      grant = std::move(waiter->grant);
    }
    if (std::holds_alternative<detail::TimedOut>(grant)) {
      std::lock_guard lock(s->mu);
      std::erase(s->waiters, waiter);
      s->note_waiters_locked();
      if (s->closed) co_return unexpected(SqlError::pool_closed());
      co_return unexpected(SqlError::pool_timed_out());
    }
    if (std::holds_alternative<detail::Closed>(grant)) co_return unexpected(SqlError::pool_closed());
    // Otherwise the grant is a slot to open a connection in, which the end below does.
    if (auto* raw = std::get_if<RawPtr>(&grant)) got = std::move(*raw);
  }
  if (got) {
    // One taken from the idle list was taken at `start`.
    const auto taken = step.waiter ? Clock::now() : start;
    bool fit = sound_at(*s, *got, taken);
    if (fit && needs_ping(*s, *got, step.idle_since, taken)) {
      auto pinged = co_await got->ping();
      fit = pinged.has_value() && !got->broken;
    }
    if (fit) co_return handed_out(std::move(got), std::move(s), start);
    // Unfit: close it and open a new one in its place.
    detail::close_later(std::move(got));
  }
  // Here the acquisition holds a slot for a new connection.
  auto opened = co_await open_until_deadline(s, deadline);
  if (!opened) {
    std::lock_guard lock(s->mu);
    --s->size;
    s->grant_open_locked();
    s->note_idle_due_locked();
    co_return unexpected(opened.error());
  }
  co_return handed_out(std::move(*opened), std::move(s), start);
}

async::Task<Result<Connection, SqlError>> acquire_from(std::shared_ptr<PoolShared> s) {
  const auto start = Clock::now();
  FirstStep step = take_or_queue(*s, start);
  if (goes_out_at_once(*s, step, start)) co_return Connection(std::move(step.got), std::move(s));
  co_return co_await finish_acquire(std::move(s), start, std::move(step));
}

}  // namespace

async::Task<Result<Pool, SqlError>> Pool::connect(std::string url, PoolOptions options) {
  auto parsed = ConnectOptions::parse(url);
  core::secure_wipe(url);
  if (!parsed) co_return unexpected(parsed.error());
  co_return co_await connect_with(std::move(*parsed), std::move(options));
}

async::Task<Result<Pool, SqlError>> Pool::connect_with(ConnectOptions connect_options,
                                                      PoolOptions options) {
  if (options.max_connections == 0)
    co_return unexpected(SqlError::configuration("max_connections must be greater than 0"));
  if (options.min_connections > options.max_connections)
    co_return unexpected(
        SqlError::configuration("min_connections must not be greater than max_connections"));
  auto shared = std::make_shared<PoolShared>(std::move(connect_options), std::move(options));
  if (auto* sqlite = shared->connect_options.sqlite())
  {
    auto task = async::blocking([o = *sqlite] { return detail::sqlite_memory_keeper(o); });
    shared->memory_keeper = co_await std::move(task);
  }
  Pool pool(shared);
  // Open the first connections now, so a wrong URL fails here.
  std::vector<Connection> opened;
  std::uint32_t first = std::max<std::uint32_t>(1, shared->options.min_connections);
  for (std::uint32_t i = 0; i < first; ++i) {
    auto conn = co_await pool.acquire();
    if (!conn) {
      opened.clear();
      co_await pool.close();
      co_return unexpected(conn.error());
    }
    opened.push_back(std::move(*conn));
  }
  opened.clear();
  co_return pool;
}

async::Task<Result<Connection, SqlError>> Pool::acquire() const { return acquire_from(shared_); }

namespace {

// The rest of a pool statement that did not finish in `start_as`: the
// acquisition when no connection was at hand at once (`conn` empty), then the statement
// wherever it goes on.
template <class Form>
auto finish_as(std::shared_ptr<PoolShared> s, Clock::time_point start, FirstStep step, std::optional<Connection> conn,
               Query query, Form form) -> async::Task<std::invoke_result_t<Form, detail::Ran>> {
  using Steps = detail::ConnectionSteps;
  if (!conn) {
    auto acquired = co_await finish_acquire(std::move(s), start, std::move(step));
    if (!acquired) co_return unexpected(std::move(acquired.error()));
    conn.emplace(std::move(*acquired));
    if (auto ready = Steps::start(*conn, query)) co_return form(std::move(*ready));
  }
  auto rest = Steps::finish(*conn, std::move(query));
  auto ran = co_await std::move(rest);
  co_return form(std::move(ran));
}

// Starts the statement on a connection taken for it: its result in `form` when it is over in
// this call, else the task of the rest. An idle connection ready to go out is taken here,
// without a task of its own for the acquisition, and when the statement is over here the
// connection goes back with the time read as it was taken, which stands for the statement's
// end (it took moments). It is wrapped in a Connection only for a statement that goes on
// elsewhere. The rest is a coroutine of its own so that the frames of the tasks that await
// it stay small enough for the runtime's threads to keep them for the next statement
// (larger ones go back to the heap).
template <class Form>
auto start_as(std::shared_ptr<PoolShared> s, Query& query, Form form)
    -> Pool::Started<std::invoke_result_t<Form, detail::Ran>> {
  using Steps = detail::ConnectionSteps;
  const auto start = Clock::now();
  FirstStep step = take_or_queue(*s, start);
  std::optional<Connection> conn;
  if (goes_out_at_once(*s, step, start)) {
    if (auto ready = Steps::start(*step.got, query, start)) {
      s->release(std::move(step.got), start);
      return form(std::move(*ready));
    }
    conn.emplace(std::move(step.got), s);
  }
  return finish_as(std::move(s), start, std::move(step), std::move(conn), std::move(query), form);
}

// The same as a task, which starts when it is awaited. The task holds the pool's state
// itself: the Pool handle it was made from may be moved or dropped before then.
template <class Form>
auto run_as(std::shared_ptr<PoolShared> s, Query query, Form form)
    -> async::Task<std::invoke_result_t<Form, detail::Ran>> {
  auto started = start_as(std::move(s), query, form);
  if (started.index() == 0) co_return std::get<0>(std::move(started));
  co_return co_await std::get<1>(std::move(started));
}

}  // namespace

async::Task<Result<QueryResult, SqlError>> Pool::run(Query query) const {
  return run_as(shared_, std::move(query), detail::as_result);
}

async::Task<Result<ExecResult, SqlError>> Pool::execute(Query query) const {
  return run_as(shared_, std::move(query), detail::as_exec);
}

async::Task<Result<std::vector<Row>, SqlError>> Pool::fetch_all(Query query) const {
  return run_as(shared_, std::move(query), detail::as_all_rows);
}

async::Task<Result<std::optional<Row>, SqlError>> Pool::fetch_optional(Query query) const {
  return run_as(shared_, std::move(query), detail::as_optional_row);
}

async::Task<Result<Row, SqlError>> Pool::fetch_one(Query query) const {
  return run_as(shared_, std::move(query), detail::as_one_row);
}

async::Task<Result<std::uint64_t, SqlError>> Pool::rows_affected(Query query) const {
  return run_as(shared_, std::move(query), detail::as_rows_affected);
}

Pool::Started<Result<std::optional<Row>, SqlError>> Pool::start_fetch_optional(Query& query) const {
  return start_as(shared_, query, detail::as_optional_row);
}

Pool::Started<Result<std::vector<Row>, SqlError>> Pool::start_fetch_all(Query& query) const {
  return start_as(shared_, query, detail::as_all_rows);
}

async::Task<Result<Transaction, SqlError>> Pool::begin(std::string statement) const {
  auto conn = co_await acquire();
  if (!conn) co_return unexpected(conn.error());
  auto owned = std::make_unique<Connection>(std::move(*conn));
  auto tx = co_await owned->begin(std::move(statement));
  if (!tx) co_return unexpected(tx.error());
  // The guard borrowed the connection; replace it by one that owns it as well.
  tx->open_ = false;
  Transaction whole(nullptr, std::move(owned));
  co_return whole;
}

void Pool::set_connect_options(ConnectOptions options) const {
  std::lock_guard lock(shared_->mu);
  shared_->connect_options = std::move(options);
}

ConnectOptions Pool::connect_options() const {
  std::lock_guard lock(shared_->mu);
  return shared_->connect_options;
}

const PoolOptions& Pool::options() const { return shared_->options; }

Backend Pool::backend() const {
  std::lock_guard lock(shared_->mu);
  return shared_->connect_options.backend();
}

async::Task<void> Pool::close() const {
  std::deque<RawPtr> idle;
  std::deque<std::shared_ptr<detail::Waiter>> waiters;
  std::shared_ptr<void> keeper;
  {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    shared_->drain_hot_locked();
    idle.swap(shared_->idle);
    waiters.swap(shared_->waiters);
    shared_->note_waiters_locked();
    shared_->size -= static_cast<std::uint32_t>(idle.size());
    keeper = std::move(shared_->memory_keeper);
  }
  for (auto& w : waiters) {
    detail::Grant g = detail::Closed{};
    w->complete(g);
  }
  auto task = async::run_blocking([idle = std::move(idle), keeper = std::move(keeper)]() mutable {
    idle.clear();
    keeper.reset();
  });
  co_await std::move(task);
}

bool Pool::is_closed() const {
  std::lock_guard lock(shared_->mu);
  return shared_->closed;
}

std::uint32_t Pool::size() const {
  std::lock_guard lock(shared_->mu);
  return shared_->size;
}

std::size_t Pool::num_idle() const {
  std::lock_guard lock(shared_->mu);
  return shared_->idle.size() + (shared_->hot.load() != nullptr ? 1 : 0);
}

}  // namespace verided::sql
