#include "sql/connection.hpp"

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "sql/internal/pool_shared.hpp"
#include "sql/internal/raw_connection.hpp"

namespace verided::sql {

namespace {

// The first of a result's rows, no longer keeping the others alive.
Row first_row(std::vector<Row> rows) {
  if (rows.size() == 1) return std::move(rows.front());
  return rows.front().detached();
}

}  // namespace

Connection::Connection(std::unique_ptr<detail::RawConnection> raw,
                       std::shared_ptr<detail::PoolShared> pool)
    : raw_(std::move(raw)), pool_(std::move(pool)) {}

Connection::Connection(Connection&& other) noexcept = default;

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
    async::spawn_blocking([raw = std::move(raw_)]() mutable { raw.reset(); });
  }
}

std::unique_ptr<detail::RawConnection> Connection::release_raw() { return std::move(raw_); }

Backend Connection::backend() const { return raw_->backend(); }
std::string_view Connection::backend_name() const { return sql::backend_name(raw_->backend()); }
bool Connection::in_transaction() const { return raw_ && raw_->tx_depth > 0; }
void Connection::keep_transaction_open(bool keep) {
  if (raw_) raw_->keep_transaction = keep;
}
bool Connection::keeps_transaction_open() const { return raw_ && raw_->keep_transaction; }
void Connection::close_on_release() {
  if (raw_) raw_->broken = true;
}

async::Task<Result<QueryResult, SqlError>> Connection::run(Query query) {
  if (!raw_ || raw_->broken)
    co_return unexpected(SqlError::io("the connection is closed"));
  // Refused before anything is sent: the server would cut the count to 16 bits.
  if (query.params().size() > kMaxStatementArguments)
    co_return unexpected(SqlError::protocol(fmt::format("too many arguments: {} (at most {} per statement)",
                                                        query.params().size(), kMaxStatementArguments)));
  if (raw_->pending_rollback) {
    // A transaction guard was dropped while open: end its transaction first.
    // A failure other than a broken connection means nothing was open any more.
    auto rolled = co_await raw_->run("ROLLBACK", {});
    if (!rolled && raw_->broken) co_return unexpected(rolled.error());
    raw_->pending_rollback = false;
    raw_->tx_depth = 0;
  }
  co_return co_await raw_->run(std::move(query.sql()), std::move(query.params()));
}

async::Task<Result<ExecResult, SqlError>> Connection::execute(Query query) {
  auto r = co_await run(std::move(query));
  if (!r) co_return unexpected(r.error());
  co_return ExecResult{r->rows_affected};
}

async::Task<Result<std::vector<Row>, SqlError>> Connection::fetch_all(Query query) {
  auto r = co_await run(std::move(query));
  if (!r) co_return unexpected(r.error());
  co_return std::move(r->rows);
}

async::Task<Result<std::optional<Row>, SqlError>> Connection::fetch_optional(Query query) {
  auto r = co_await run(std::move(query));
  if (!r) co_return unexpected(r.error());
  if (r->rows.empty()) co_return std::optional<Row>{};
  co_return std::optional<Row>(first_row(std::move(r->rows)));
}

async::Task<Result<Row, SqlError>> Connection::fetch_one(Query query) {
  auto r = co_await run(std::move(query));
  if (!r) co_return unexpected(r.error());
  if (r->rows.empty()) co_return unexpected(SqlError::row_not_found());
  co_return first_row(std::move(r->rows));
}

async::Task<Result<std::uint64_t, SqlError>> Connection::rows_affected(Query query) {
  auto r = co_await run(std::move(query));
  if (!r) co_return unexpected(r.error());
  co_return r->rows_affected;
}

async::Task<Result<Transaction, SqlError>> Connection::begin(std::string statement) {
  if (raw_ && raw_->tx_depth > 0 && !raw_->pending_rollback)
    co_return unexpected(SqlError::protocol("a transaction is already open on this connection"));
  auto r = co_await run(Query(std::move(statement)));
  if (!r) co_return unexpected(r.error());
  raw_->tx_depth = 1;
  co_return Transaction(this, nullptr);
}

Transaction::Transaction(Connection* borrowed, std::unique_ptr<Connection> owned)
    : owned_(std::move(owned)), conn_(owned_ ? owned_.get() : borrowed) {}

Transaction::Transaction(Transaction&& other) noexcept
    : owned_(std::move(other.owned_)), conn_(other.conn_), open_(other.open_) {
  other.conn_ = nullptr;
  other.open_ = false;
}

Transaction::~Transaction() {
  if (open_ && conn_ && conn_->raw_) conn_->raw_->pending_rollback = true;
  // An owned connection now goes back to its pool, which rolls back first.
}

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
