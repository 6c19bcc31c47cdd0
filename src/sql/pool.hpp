// Pool: the connection pool of the driver layer, over SQLite, PostgreSQL or
// MySQL/MariaDB according to the URL scheme. Acquisition is fair (waiters are served
// in arrival order) and bounded by the acquire time-out; idle and over-age
// connections are retired when the pool is next used; a connection may be tested
// before it is handed out, and a hook runs once on every new physical connection.
// A Pool is a cheap handle: copies share one pool, and every member may be called
// from any thread. A pool over an in-memory SQLite database ("sqlite::memory:")
// shares one database between all its connections for as long as the pool lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "sql/connect_options.hpp"
#include "sql/connection.hpp"
#include "sql/error.hpp"
#include "sql/query.hpp"
#include "sql/row.hpp"

namespace verided::sql {

// Runs once on every new physical connection before it is first handed out; an error
// closes that connection and fails the acquisition that opened it.
using AfterConnect = std::function<async::Task<Result<void, SqlError>>(Connection&)>;

struct PoolOptions {
  std::uint32_t max_connections = 10;
  std::uint32_t min_connections = 0;
  std::chrono::milliseconds acquire_timeout{30000};
  std::optional<std::chrono::milliseconds> idle_timeout{std::chrono::seconds(600)};
  std::optional<std::chrono::milliseconds> max_lifetime{std::chrono::seconds(1800)};
  bool test_before_acquire = true;
  // An acquisition that takes at least this long is reported as a warning event
  // (target "verided_sql::pool").
  std::chrono::milliseconds slow_acquire_threshold{2000};
  AfterConnect after_connect;
};

class Pool {
 public:
  // Creates the pool and opens its first connections (at least one, and the minimum),
  // failing when they cannot be opened.
  static async::Task<Result<Pool, SqlError>> connect(std::string url, PoolOptions options = {});
  static async::Task<Result<Pool, SqlError>> connect_with(ConnectOptions connect_options,
                                                         PoolOptions options = {});

  // Takes a connection; it goes back to the pool when the Connection is destroyed.
  async::Task<Result<Connection, SqlError>> acquire() const;

  // One statement on a connection taken for it.
  async::Task<Result<QueryResult, SqlError>> run(Query query) const;
  async::Task<Result<ExecResult, SqlError>> execute(Query query) const;
  async::Task<Result<std::vector<Row>, SqlError>> fetch_all(Query query) const;
  async::Task<Result<std::optional<Row>, SqlError>> fetch_optional(Query query) const;
  async::Task<Result<Row, SqlError>> fetch_one(Query query) const;
  async::Task<Result<std::uint64_t, SqlError>> rows_affected(Query query) const;

  // A statement's answer, or the task that gives it. The statement starts in this call: when
  // a connection is at hand and the statement is over at once on this thread (as most
  // SQLite reads are), the answer comes back here, and the statement may be left in `query`
  // (SQLite leaves it) for the caller to build the next one in; otherwise the task takes the
  // statement on (with the connection it may hold already) and is to be awaited next. For a
  // caller that is a coroutine itself and would otherwise await a second one per statement.
  template <class T>
  using Started = std::variant<T, async::Task<T>>;
  Started<Result<std::optional<Row>, SqlError>> start_fetch_optional(Query& query) const;
  Started<Result<std::vector<Row>, SqlError>> start_fetch_all(Query& query) const;

  // A transaction on a connection of its own, given back when the guard is destroyed.
  async::Task<Result<Transaction, SqlError>> begin(std::string statement = "BEGIN") const;

  // Connections opened from now on use these options; open ones are kept.
  void set_connect_options(ConnectOptions options) const;
  ConnectOptions connect_options() const;
  const PoolOptions& options() const;
  Backend backend() const;

  // Closes the idle connections and refuses every later acquisition with PoolClosed;
  // connections in use are closed when they come back. Waiters fail with PoolClosed.
  async::Task<void> close() const;
  bool is_closed() const;

  // Open connections (idle, in use and being opened), and idle ones.
  std::uint32_t size() const;
  std::size_t num_idle() const;

 private:
  explicit Pool(std::shared_ptr<detail::PoolShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::PoolShared> shared_;
};

}  // namespace verided::sql
