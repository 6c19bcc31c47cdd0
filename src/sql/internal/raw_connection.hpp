// The backend side of a connection: one physical connection to SQLite, PostgreSQL or
// MySQL. Internal to the driver layer. A RawConnection is used by one task at a time;
// the pool and Connection hand it over between tasks, never share it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "sql/connect_options.hpp"
#include "sql/error.hpp"
#include "sql/query.hpp"
#include "sql/row.hpp"
#include "sql/text_spans.hpp"

namespace verided::sql::detail {

class RawConnection {
 public:
  virtual ~RawConnection() = default;  // closes the connection; may block briefly

  virtual Backend backend() const = 0;
  // Runs one statement (SQLite and PostgreSQL also run a script of several statements
  // when it has no arguments).
  virtual async::Task<Result<QueryResult, SqlError>> run(std::string sql,
                                                        std::vector<Value> params) = 0;
  // `run` in two steps, for a backend that can often finish a statement on the calling
  // thread: `start_run` does what it can there and gives the result when that was all
  // (possibly an error); otherwise the caller awaits `finish_run` next, with the same
  // statement, before anything else uses the connection. Either may take the text and the
  // arguments; the backend keeps whatever the second step needs, and a first step that
  // finishes the run gives both back in their place for the caller to use again. `started`,
  // when given, is a time the caller read just before, which stands for the start of the
  // run. By default the first step does nothing and the second is `run`.
  virtual std::optional<Result<QueryResult, SqlError>> start_run(
      std::string& /*sql*/, std::vector<Value>& /*params*/,
      std::optional<std::chrono::steady_clock::time_point> /*started*/) {
    return std::nullopt;
  }
  virtual async::Task<Result<QueryResult, SqlError>> finish_run(std::string sql, std::vector<Value> params) {
    return run(std::move(sql), std::move(params));
  }
  virtual async::Task<Result<void, SqlError>> ping() = 0;
  // True when the connection can be trusted without a round trip: nothing broke it and the
  // server sent nothing unasked (a server that closes a connection first says so). False
  // means "ask the server": the pool then pings it. Backends that cannot tell answer false.
  virtual bool quiet() { return false; }
  // A blocking ROLLBACK, run on the blocking threads for a transaction that was
  // dropped unfinished. False when the connection is not fit for reuse afterwards.
  virtual bool rollback_blocking() = 0;
  // Whether the session is inside a transaction, however it was started. Asked only
  // while no operation is running.
  virtual bool in_transaction() const = 0;
  // How the session reads statement text now (on MySQL, whether its sql_mode holds
  // NO_BACKSLASH_ESCAPES, as the server last reported). Asked only while no operation runs.
  virtual text_spans::Lexicon lexicon() const { return text_spans::lexicon(backend()); }

  // An I/O failure left the connection unusable.
  bool broken = false;
  // An operation started and did not finish (its task was destroyed mid-way).
  bool in_operation = false;
  // Open transactions started through Connection::begin, and whether a dropped one
  // still has to be rolled back.
  int tx_depth = 0;
  bool pending_rollback = false;
  // A transaction begun by a plain statement that its owner keeps open across hand-outs
  // (see Connection::keep_transaction_open): the pool gives the connection back as it is.
  bool keep_transaction = false;
  const std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  // When it last went back to its pool (for the one the pool keeps at hand, see PoolShared).
  std::chrono::steady_clock::time_point idle_since{};
};

using RawPtr = std::unique_ptr<RawConnection>;
using Deadline = std::chrono::steady_clock::time_point;

async::Task<Result<RawPtr, SqlError>> connect_sqlite(SqliteConnectOptions options);
async::Task<Result<RawPtr, SqlError>> connect_postgres(PgConnectOptions options, Deadline deadline);
async::Task<Result<RawPtr, SqlError>> connect_mysql(MySqlConnectOptions options, Deadline deadline);

// For an in-memory SQLite database shared by a pool: a handle that keeps the database
// alive while the pool has no connection open. Null for any other options.
std::shared_ptr<void> sqlite_memory_keeper(const SqliteConnectOptions& options);

}  // namespace verided::sql::detail
