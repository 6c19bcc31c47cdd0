/*
 * Reads a large result batch by batch over one held connection, through a PostgreSQL cursor or
 * through repeated sub-queries on the other dialects. Opening checks its inputs, takes the
 * connection and, for a cursor, starts the transaction. Each read then builds a query from the
 * stream's position, fetches and decodes the rows, and only then advances the position. The batch
 * that ends the data also runs finish, the step close uses, so the connection goes back early; a
 * COMMIT error met there waits in pending_error_ until close reports it.
 */
#include "vantor/connection/stream.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/result_try.hpp"
#include "observability/diag.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/reservoir.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"

namespace verided::vantor::connection {

namespace {

constexpr std::string_view kStreamTarget = "verided_vantor::stream";

std::string_view dialect_label(Dialect d) {
  switch (d) {
    case Dialect::Postgres: return "postgres";
    case Dialect::MySql: return "mysql";
    case Dialect::Sqlite: return "sqlite";
  }
  return "sqlite";
}

}  // namespace

// A plain function around the coroutine, so that the reservoir check reads the boundary
// of the thread that opens the stream.
async::Task<Result<RowStream, VantorError>> RowStream::open(RawTarget target, std::string sql,
                                                            std::vector<core::Value> params, std::uint32_t batch_size,
                                                            std::optional<std::string> key_column) {
  // Runs during the call itself, before any task is awaited; the outcome travels into the
  // coroutine, which returns a refusal as its result.
  auto allowed = reservoir::check_caller_boundary(target.reservoir);
  return open_checked(std::move(allowed), std::move(target), std::move(sql), std::move(params), batch_size,
                      std::move(key_column));
}

async::Task<Result<RowStream, VantorError>> RowStream::open_checked(Result<void, VantorError> allowed,
                                                                    RawTarget target, std::string sql,
                                                                    std::vector<core::Value> params,
                                                                    std::uint32_t batch_size,
                                                                    std::optional<std::string> key_column) {
  if (!allowed) co_return unexpected(std::move(allowed.error()));
  // Zero must be replaced here: count_batch detects the end by n < batch_size_, which no batch
  // could meet with a size of 0.
  if (batch_size == 0) batch_size = kDefaultBatchSize;
  VERIDED_CO_TRY(translated, placeholder_translation::translate_statement(sql, target.dialect));
  // The key column is formatted into the SQL text as a name, which cannot be sent as a bound
  // parameter, so it has to pass as an identifier first.
  if (key_column)
    if (auto valid = model::validate_sql_identifier(*key_column); !valid) co_return unexpected(valid.error());
  auto acquire = target.pool.acquire();
  auto acquired = co_await std::move(acquire);
  if (!acquired) co_return unexpected(driver_error(std::move(acquired.error())));
  sql::Connection conn = std::move(*acquired);

  // Chunk mode opens no transaction: each batch is a statement of its own on the held connection.
  if (target.dialect != Dialect::Postgres)
    co_return RowStream(std::move(conn), Mode::Chunk, target.dialect, std::move(*translated), std::move(params),
                        batch_size, std::move(key_column));

  // A PostgreSQL cursor declared without WITH HOLD exists only inside a transaction, so BEGIN must
  // come before DECLARE. The caller's parameters are bound once, in DECLARE; the later FETCH
  // statements carry none.
  auto begin = conn.execute(sql::Query("BEGIN"));
  if (auto begun = co_await std::move(begin); !begun) co_return unexpected(driver_error(std::move(begun.error())));
  auto declare =
      conn.execute(query_with_cast_hints(fmt::format("DECLARE {} NO SCROLL CURSOR FOR {}", kCursorName, *translated),
                                         params));
  // The ROLLBACK ends the transaction that BEGIN opened. Its own result is dropped so that the
  // caller receives the DECLARE error.
  if (auto declared = co_await std::move(declare); !declared) {
    auto rollback = conn.execute(sql::Query("ROLLBACK"));
    (void)co_await std::move(rollback);
    co_return unexpected(driver_error(std::move(declared.error())));
  }
  co_return RowStream(std::move(conn), Mode::Cursor, target.dialect, std::move(*translated), std::move(params),
                      batch_size, std::move(key_column));
}

RowStream::RowStream(sql::Connection connection, Mode mode, Dialect dialect, std::string sql,
                     std::vector<core::Value> params, std::uint32_t batch_size, std::optional<std::string> key_column)
    : connection_(std::move(connection)),
      mode_(mode),
      dialect_(dialect),
      sql_(std::move(sql)),
      params_(std::move(params)),
      batch_size_(batch_size),
      key_column_(std::move(key_column)) {}

RowStream::RowStream(RowStream&& other) noexcept
    : connection_(std::move(other.connection_)),
      mode_(other.mode_),
      dialect_(other.dialect_),
      sql_(std::move(other.sql_)),
      params_(std::move(other.params_)),
      batch_size_(other.batch_size_),
      key_column_(std::move(other.key_column_)),
      delivered_(other.delivered_),
      last_key_(std::move(other.last_key_)),
      exhausted_(other.exhausted_),
      closed_(other.closed_),
      pending_error_(std::move(other.pending_error_)) {
  // Moving from an optional leaves it engaged, so the source must be reset to stop reporting a
  // connection. Marking it closed also keeps its destructor silent and makes close on it a no-op.
  other.connection_.reset();
  other.closed_ = true;
}

// A destructor cannot await CLOSE or COMMIT, so it just warns. A stream that reached its end has
// already given up connection_ and stays silent, as does one in chunk mode.
RowStream::~RowStream() {
  if (mode_ == Mode::Cursor && connection_ && !closed_)
    observability::emit(observability::Level::Warn, kStreamTarget,
                        "RowStream dropped without close(); the open cursor transaction will be rolled back when the "
                        "connection returns to the pool. Prefer calling close() for a clean COMMIT.",
                        {{"event", "vantor.stream.dropped_without_close"}, {"dialect", std::string(dialect_label(dialect_))}});
}

sql::Query RowStream::batch_query() const {
  if (mode_ == Mode::Cursor) return sql::Query(fmt::format("FETCH FORWARD {} FROM {}", batch_size_, kCursorName));
  // Without a key the row count is the position: with a batch size of 100 and two full batches
  // delivered, the next query has LIMIT 100 OFFSET 200.
  if (!key_column_)
    return query_with_cast_hints(
        fmt::format("SELECT * FROM ({}) AS {} LIMIT {} OFFSET {}", sql_, kChunkAlias, batch_size_, delivered_),
        params_);
  if (!last_key_)
    return query_with_cast_hints(
        fmt::format("SELECT * FROM ({}) AS {} ORDER BY {} LIMIT {}", sql_, kChunkAlias, *key_column_, batch_size_),
        params_);
  // The last key is bound after the statement's own parameters because its ? comes after theirs:
  // with two parameters it is the third. Working on a copy keeps params_ from growing with each
  // batch.
  std::vector<core::Value> params = params_;
  params.push_back(*last_key_);
  return query_with_cast_hints(fmt::format("SELECT * FROM ({}) AS {} WHERE {} > ? ORDER BY {} LIMIT {}", sql_,
                                           kChunkAlias, *key_column_, *key_column_, batch_size_),
                               params);
}

// An absent vector means the stream is over and nothing was sent; an empty one means the query ran
// and found no rows. The position is not touched here.
async::Task<Result<std::optional<std::vector<sql::Row>>, VantorError>> RowStream::fetch_rows() {
  using Out = Result<std::optional<std::vector<sql::Row>>, VantorError>;
  if (exhausted_ || closed_ || !connection_) co_return Out(std::nullopt);
  auto run = connection_->fetch_all(batch_query());
  auto rows = co_await std::move(run);
  if (!rows) co_return unexpected(driver_error(std::move(rows.error())));
  co_return Out(std::move(*rows));
}

async::Task<void> RowStream::count_batch(std::size_t n, std::optional<core::Value> last_key) {
  delivered_ += n;
  // A short batch proves the end without another query. With a batch size of 1000, 2400 rows end
  // at the third batch of 400, while exactly 2000 rows need a third, empty one.
  if (n < batch_size_) exhausted_ = true;
  if (key_column_ && n > 0) {
    // A batch without the key column cannot say where the next one starts: end here
    // rather than read the same range again.
    if (last_key)
      last_key_ = std::move(last_key);
    else
      exhausted_ = true;
  }
  if (exhausted_) {
    // The end: the cursor's transaction and the connection are not held a moment longer.
    auto finishing = finish();
    // The batch has already been read and decoded, so a failed COMMIT does not withhold it; the
    // error is kept for close.
    if (auto finished = co_await std::move(finishing); !finished) pending_error_ = std::move(finished.error());
  }
}

namespace {

// What the two forms of a batch differ in: how rows decode into it, its size, and the
// value its last record holds under the key column.
Result<Records, VantorError> decode_batch(const std::vector<sql::Row>& rows, Dialect dialect, const Records*) {
  // The unnamed pointer serves only to select the overload by batch type; callers pass null and it
  // is not read.
  return decode_rows(rows, dialect);
}
Result<RecordTable, VantorError> decode_batch(const std::vector<sql::Row>& rows, Dialect dialect, const RecordTable*) {
  return decode_table(rows, dialect);
}
std::size_t batch_rows(const Records& records) { return records.size(); }
std::size_t batch_rows(const RecordTable& table) { return table.rows; }
std::optional<core::Value> last_key_of(const Records& records, std::string_view key) {
  if (records.empty()) return std::nullopt;
  const core::Value* value = records.back().find(key);
  return value ? std::optional<core::Value>(*value) : std::nullopt;
}
// Finds the key's column position and reads that cell of the last row: with keys id and name, the
// key name gives index 1.
std::optional<core::Value> last_key_of(const RecordTable& table, std::string_view key) {
  if (table.rows == 0) return std::nullopt;
  auto at = std::ranges::find(table.keys, key, &core::SharedText::view);
  if (at == table.keys.end()) return std::nullopt;
  return table.row(table.rows - 1)[static_cast<std::size_t>(at - table.keys.begin())];
}

}  // namespace

template <class Batch>
async::Task<Result<std::optional<Batch>, VantorError>> RowStream::next_as() {
  using Out = Result<std::optional<Batch>, VantorError>;
  auto fetching = fetch_rows();
  VERIDED_CO_TRY(rows, co_await std::move(fetching));
  if (!*rows) co_return Out(std::nullopt);
  // Decoding comes before counting, so a decode error returns with delivered_ and last_key_
  // unchanged.
  VERIDED_CO_TRY(batch, decode_batch(**rows, dialect_, static_cast<const Batch*>(nullptr)));
  std::optional<core::Value> last_key;
  // The key is copied out of the batch before the batch is moved into the result.
  if (key_column_) last_key = last_key_of(*batch, *key_column_);
  const std::size_t n = batch_rows(*batch);
  auto counting = count_batch(n, std::move(last_key));
  co_await std::move(counting);
  // An empty batch is counted first, which ends the stream and releases the connection, and then
  // reported as the end.
  if (n == 0) co_return Out(std::nullopt);
  co_return Out(std::move(*batch));
}

async::Task<Result<std::optional<Records>, VantorError>> RowStream::next_batch() { return next_as<Records>(); }

async::Task<Result<std::optional<RecordTable>, VantorError>> RowStream::next_table() { return next_as<RecordTable>(); }

// Moving the connection into a local empties the member before the first await and releases the
// connection when the task ends, whether or not COMMIT succeeds. A later call finds nothing to
// finish and returns success.
async::Task<Result<void, VantorError>> RowStream::finish() {
  std::optional<sql::Connection> conn = std::move(connection_);
  connection_.reset();
  if (!conn || mode_ == Mode::Chunk) co_return Result<void, VantorError>{};
  // The result of CLOSE is ignored, since COMMIT ends the cursor too; only the COMMIT outcome is
  // reported.
  auto close_cursor = conn->execute(sql::Query(fmt::format("CLOSE {}", kCursorName)));
  (void)co_await std::move(close_cursor);
  auto commit = conn->execute(sql::Query("COMMIT"));
  auto committed = co_await std::move(commit);
  if (!committed) co_return unexpected(driver_error(std::move(committed.error())));
  co_return Result<void, VantorError>{};
}

async::Task<Result<void, VantorError>> RowStream::close() {
  if (closed_) co_return Result<void, VantorError>{};
  // Set before the await, so a repeated close returns success even if this one fails.
  closed_ = true;
  auto finishing = finish();
  VERIDED_CO_TRY(finished, co_await std::move(finishing));
  // An error can be waiting only if the stream ended by itself, in which case finish above had no
  // connection left and sent nothing. It is handed out once.
  if (pending_error_) {
    auto error = std::move(*pending_error_);
    pending_error_.reset();
    co_return unexpected(std::move(error));
  }
  co_return Result<void, VantorError>{};
}

}  // namespace verided::vantor::connection
