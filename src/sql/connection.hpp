// Connection: one live database connection, taken from a Pool (and given back when the
// Connection is destroyed) or handed to a pool's after-connect hook. Statements use
// `$1`..`$n` placeholders on every backend. Transaction is a guard over an open
// transaction: commit or roll back explicitly; a guard dropped while still open has
// its transaction rolled back before the connection is used again or reused by the
// pool. A Connection is used by one task at a time; it may move between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "sql/error.hpp"
#include "sql/query.hpp"
#include "sql/text_spans.hpp"
#include "sql/row.hpp"

namespace verided::sql {

namespace detail {
class RawConnection;
struct PoolShared;
struct ConnectionSteps;
}  // namespace detail

class Transaction;

class Connection {
 public:
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  Backend backend() const;
  // "SQLite", "PostgreSQL" or "MySQL".
  std::string_view backend_name() const;

  // Runs the statement and gives every row and the count of rows changed. Without
  // arguments, SQLite and PostgreSQL also run a script of several statements.
  async::Task<Result<QueryResult, SqlError>> run(Query query);
  async::Task<Result<ExecResult, SqlError>> execute(Query query);
  async::Task<Result<std::vector<Row>, SqlError>> fetch_all(Query query);
  // The first row, if any.
  async::Task<Result<std::optional<Row>, SqlError>> fetch_optional(Query query);
  // The first row; RowNotFound when there is none.
  async::Task<Result<Row, SqlError>> fetch_one(Query query);
  async::Task<Result<std::uint64_t, SqlError>> rows_affected(Query query);

  // `rows_affected` in two halves, for a caller that is a coroutine itself and would
  // otherwise await a second one for every statement: the count when the statement is over
  // at once on this thread (most SQLite statements inside a transaction are), nothing when
  // the caller is to await `rows_affected_rest` with the same query next. A statement over
  // at once may leave its text and arguments in `query` (SQLite does), so that the caller
  // can build the next one in them.
  std::optional<Result<std::uint64_t, SqlError>> rows_affected_now(Query& query);
  async::Task<Result<std::uint64_t, SqlError>> rows_affected_rest(Query query);

  // Starts a transaction with "BEGIN", or with the given statement (for example
  // "BEGIN IMMEDIATE" on SQLite). A connection holds one transaction at a time.
  async::Task<Result<Transaction, SqlError>> begin(std::string statement = "BEGIN");

  // Whether a transaction started through `begin` is open.
  bool in_transaction() const;

  // How the session reads statement text now: on MySQL, with or without backslash escapes
  // as its sql_mode says (NO_BACKSLASH_ESCAPES), which a statement run before may change.
  text_spans::Lexicon lexicon() const;

  // Marks a transaction begun by a plain "BEGIN" statement as one to keep open when the
  // connection goes back to the pool, instead of being rolled back there (for callers
  // that pin a pool to one connection and end the transaction by a later statement);
  // false clears the mark. A broken connection is closed all the same.
  void keep_transaction_open(bool keep);
  bool keeps_transaction_open() const;

  // Makes the pool close this connection instead of reusing it.
  void close_on_release();

  // For the pool: wraps a physical connection; `pool` may be null.
  Connection(std::unique_ptr<detail::RawConnection> raw, std::shared_ptr<detail::PoolShared> pool);
  std::unique_ptr<detail::RawConnection> release_raw();

 private:
  friend class Transaction;
  friend struct detail::ConnectionSteps;
  async::Task<Result<QueryResult, SqlError>> roll_back_then_run(Query query);

  std::unique_ptr<detail::RawConnection> raw_;
  std::shared_ptr<detail::PoolShared> pool_;
};

class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Connection& connection() { return *conn_; }
  Connection* operator->() { return conn_; }

  async::Task<Result<void, SqlError>> commit();
  async::Task<Result<void, SqlError>> rollback();
  bool is_open() const { return open_; }

 private:
  friend class Connection;
  friend class Pool;
  Transaction(Connection* borrowed, std::unique_ptr<Connection> owned);
  async::Task<Result<void, SqlError>> finish(std::string statement);

  std::unique_ptr<Connection> owned_;
  Connection* conn_ = nullptr;
  bool open_ = true;
};

}  // namespace verided::sql
