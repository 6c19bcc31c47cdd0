/*
 * Runs statements over an owned raw connection and ties transactions to guards. The typed calls
 * first try to start a statement on the spot and await the rest only when no result is ready,
 * while `run` goes to the backend's task. They share the raw connection's flags: `broken` refuses
 * further statements, and `pending_rollback` makes the next one send ROLLBACK first. A dropped
 * guard sets that flag because a destructor cannot await. Tasks and borrowing guards refer to
 * their Connection, so it must outlive them and stay in place.
 */
#include "sql/connection.hpp"

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "sql/internal/connection_steps.hpp"
#include "sql/internal/pool_shared.hpp"
#include "sql/internal/raw_connection.hpp"
#include "sql/internal/result_forms.hpp"

namespace verided::sql {

Connection::Connection(std::unique_ptr<detail::RawConnection> raw,
                       std::shared_ptr<detail::PoolShared> pool)
    : raw_(std::move(raw)), pool_(std::move(pool)) {}

Connection::Connection(Connection&& other) noexcept = default;

// The connection held before goes into `old`, whose destructor gives it up once the new one is in
// place. Self-assignment must be skipped: `old` would take the connection and leave this object
// empty.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    Connection old(std::move(*this));
    raw_ = std::move(other.raw_);
    pool_ = std::move(other.pool_);
  }
  return *this;
}

Connection::~Connection() {
  if (!raw_) return;
  if (pool_) {
    pool_->release(std::move(raw_));
  } else {
    // Without a pool the raw connection is destroyed on the blocking pool, so closing it does not
    // hold up the dropping thread.
    async::spawn_blocking([raw = std::move(raw_)]() mutable { raw.reset(); });
  }
}

std::unique_ptr<detail::RawConnection> Connection::release_raw() { return std::move(raw_); }

// Like `backend_name` and `lexicon`, this needs a raw connection and does not check for null, so
// it must not be called after a move or `release_raw`.
Backend Connection::backend() const { return raw_->backend(); }
std::string_view Connection::backend_name() const { return sql::backend_name(raw_->backend()); }
// The depth stays 1 when a guard is dropped, so this remains true until the pending ROLLBACK has
// run.
bool Connection::in_transaction() const { return raw_ && raw_->tx_depth > 0; }
text_spans::Lexicon Connection::lexicon() const { return raw_->lexicon(); }
void Connection::keep_transaction_open(bool keep) {
  if (raw_) raw_->keep_transaction = keep;
}
bool Connection::keeps_transaction_open() const { return raw_ && raw_->keep_transaction; }
// `refusal_on` checks the same flag, so later statements here fail with "the connection is
// closed".
void Connection::close_on_release() {
  if (raw_) raw_->broken = true;
}

namespace {

// Runs the statement and gives its result in `form`.
template <class Form>
auto run_as(Connection& conn, Query query, Form form) -> async::Task<std::invoke_result_t<Form, detail::Ran>> {
  using Steps = detail::ConnectionSteps;
  // A refusal also comes back as a finished result, so `form` handles errors and rows alike.
  if (auto ready = Steps::start(conn, query)) co_return form(std::move(*ready));
  auto rest = Steps::finish(conn, std::move(query));
  auto ran = co_await std::move(rest);
  co_return form(std::move(ran));
}

// Why the statement cannot be sent on `raw` at all, if it cannot.
std::optional<SqlError> refusal_on(const detail::RawConnection* raw, const Query& query) {
  if (!raw || raw->broken) return SqlError::io("the connection is closed");
  // Refused before anything is sent: the server would cut the count to 16 bits.
  if (query.params().size() > kMaxStatementArguments)
    return SqlError::protocol(fmt::format("too many arguments: {} (at most {} per statement)", query.params().size(),
                                          kMaxStatementArguments));
  return std::nullopt;
}

std::optional<detail::Ran> start_on(detail::RawConnection* raw, Query& query,
                                    std::optional<std::chrono::steady_clock::time_point> started) {
  if (auto refused_by = refusal_on(raw, query)) return detail::Ran(unexpected(std::move(*refused_by)));
  // The rollback has to be awaited, so nothing is started; the empty result sends the caller to
  // `finish`, which rolls back first.
  if (raw->pending_rollback) return std::nullopt;
  return raw->start_run(query.sql(), query.params(), started);
}

}  // namespace

// Not a coroutine of its own: the checks pass straight on to the backend's statement task,
// which does nothing before it is awaited.
async::Task<Result<QueryResult, SqlError>> Connection::run(Query query) {
  if (auto refused_by = refusal_on(raw_.get(), query))
    return async::ready<Result<QueryResult, SqlError>>(unexpected(std::move(*refused_by)));
  if (raw_->pending_rollback) return roll_back_then_run(std::move(query));
  return raw_->run(std::move(query.sql()), std::move(query.params()));
}

namespace detail {

std::optional<Ran> ConnectionSteps::start(Connection& conn, Query& query) {
  return start_on(conn.raw_.get(), query, std::nullopt);
}

std::optional<Ran> ConnectionSteps::start(RawConnection& raw, Query& query,
                                          std::chrono::steady_clock::time_point started) {
  return start_on(&raw, query, started);
}

// Must follow a `start` that gave nothing: that call has already refused a null or broken
// connection and too many arguments, and this one does not check again.
async::Task<Ran> ConnectionSteps::finish(Connection& conn, Query query) {
  if (conn.raw_->pending_rollback) return conn.roll_back_then_run(std::move(query));
  return conn.raw_->finish_run(std::move(query.sql()), std::move(query.params()));
}

}  // namespace detail

// A transaction guard was dropped while open: its transaction ends before the statement.
async::Task<Result<QueryResult, SqlError>> Connection::roll_back_then_run(Query query) {
  // A failure other than a broken connection means nothing was open any more.
  auto rolled = co_await raw_->run("ROLLBACK", {});
  if (!rolled && raw_->broken) co_return unexpected(rolled.error());
  // Cleared only once the ROLLBACK is over; on a broken connection the marks stay and `refusal_on`
  // turns away later statements.
  raw_->pending_rollback = false;
  raw_->tx_depth = 0;
  co_return co_await raw_->run(std::move(query.sql()), std::move(query.params()));
}

async::Task<Result<ExecResult, SqlError>> Connection::execute(Query query) {
  return run_as(*this, std::move(query), detail::as_exec);
}

async::Task<Result<std::vector<Row>, SqlError>> Connection::fetch_all(Query query) {
  return run_as(*this, std::move(query), detail::as_all_rows);
}

async::Task<Result<std::optional<Row>, SqlError>> Connection::fetch_optional(Query query) {
  return run_as(*this, std::move(query), detail::as_optional_row);
}

async::Task<Result<Row, SqlError>> Connection::fetch_one(Query query) {
  return run_as(*this, std::move(query), detail::as_one_row);
}

async::Task<Result<std::uint64_t, SqlError>> Connection::rows_affected(Query query) {
  return run_as(*this, std::move(query), detail::as_rows_affected);
}

// A refused statement gives an error here, not an empty result, so `rows_affected_rest` is awaited
// only for a query that passed the checks.
std::optional<Result<std::uint64_t, SqlError>> Connection::rows_affected_now(Query& query) {
  auto ready = detail::ConnectionSteps::start(*this, query);
  if (!ready) return std::nullopt;
  return detail::as_rows_affected(std::move(*ready));
}

async::Task<Result<std::uint64_t, SqlError>> Connection::rows_affected_rest(Query query) {
  auto ran = co_await detail::ConnectionSteps::finish(*this, std::move(query));
  co_return detail::as_rows_affected(std::move(ran));
}

// A transaction whose guard was dropped does not count as open: with depth 1 and a rollback
// pending, `run` sends ROLLBACK, sets the depth to 0 and sends the new statement, after which the
// depth is 1 again.
async::Task<Result<Transaction, SqlError>> Connection::begin(std::string statement) {
  if (raw_ && raw_->tx_depth > 0 && !raw_->pending_rollback)
    co_return unexpected(SqlError::protocol("a transaction is already open on this connection"));
  auto r = co_await run(Query(std::move(statement)));
  if (!r) co_return unexpected(r.error());
  raw_->tx_depth = 1;
  co_return Transaction(this, nullptr);
}

// `owned_` is declared before `conn_` and so is set first. The owned Connection lives on the heap,
// so `conn_` stays valid when the guard is moved.
Transaction::Transaction(Connection* borrowed, std::unique_ptr<Connection> owned)
    : owned_(std::move(owned)), conn_(owned_ ? owned_.get() : borrowed) {}

Transaction::Transaction(Transaction&& other) noexcept
    : owned_(std::move(other.owned_)), conn_(other.conn_), open_(other.open_) {
  // Otherwise the moved-from guard would still count as open, and its destructor would mark the
  // live transaction for rollback.
  other.conn_ = nullptr;
  other.open_ = false;
}

Transaction::~Transaction() {
  if (open_ && conn_ && conn_->raw_) conn_->raw_->pending_rollback = true;
  // An owned connection now goes back to its pool, which rolls back first.
}

// Success and failure both close the guard, so a second commit or rollback is refused. After a
// failed COMMIT at depth 1, the next statement on an unbroken connection is preceded by a
// ROLLBACK.
async::Task<Result<void, SqlError>> Transaction::finish(std::string statement) {
  if (!open_ || !conn_) co_return unexpected(SqlError::protocol("the transaction is already finished"));
  auto r = co_await conn_->run(Query(std::move(statement)));
  if (!r) {
    // The outcome is unknown: make sure nothing stays open on the connection.
    if (conn_->raw_ && conn_->raw_->tx_depth > 0) conn_->raw_->pending_rollback = true;
    open_ = false;
    co_return unexpected(r.error());
  }
  open_ = false;
  conn_->raw_->tx_depth = 0;
  co_return Result<void, SqlError>{};
}

async::Task<Result<void, SqlError>> Transaction::commit() { co_return co_await finish("COMMIT"); }
async::Task<Result<void, SqlError>> Transaction::rollback() { co_return co_await finish("ROLLBACK"); }

}  // namespace verided::sql
