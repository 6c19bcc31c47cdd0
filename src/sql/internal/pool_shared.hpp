// The shared state of a Pool, internal to the driver layer: idle connections, the
// count of open ones, the queue of waiters and the options. Guarded by its mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "sql/connect_options.hpp"
#include "sql/pool.hpp"
#include "sql/internal/raw_connection.hpp"

namespace verided::sql::detail {

struct Waiter;

struct PoolShared : std::enable_shared_from_this<PoolShared> {
  PoolShared(ConnectOptions connect, PoolOptions pool)
      : connect_options(std::move(connect)), options(std::move(pool)) {}
  ~PoolShared();

  struct Idle {
    RawPtr raw;
    std::chrono::steady_clock::time_point since;
  };

  // Takes a connection back from a Connection that is being destroyed.
  void release(RawPtr raw);
  // Back into the idle list or to the first waiter; closes it when it is unfit.
  void give_back(RawPtr raw);

  mutable std::mutex mu;
  ConnectOptions connect_options;
  const PoolOptions options;
  std::deque<Idle> idle;
  std::uint32_t size = 0;
  // Written under the mutex, readable without it.
  std::atomic<bool> closed{false};
  std::deque<std::shared_ptr<Waiter>> waiters;
  // Keeps a shared in-memory SQLite database alive while no connection is open.
  std::shared_ptr<void> memory_keeper;

  // Called with `mu` held after `size` dropped: lets the first waiter open a new one.
  void grant_open_locked();
};

}  // namespace verided::sql::detail
