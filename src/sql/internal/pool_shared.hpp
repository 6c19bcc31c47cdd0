// The shared state of a Pool, internal to the driver layer: idle connections, the
// count of open ones, the queue of waiters and the options. Guarded by its mutex, but for
// the one idle connection kept at hand (`hot`): while nobody waits, a connection given back
// waits there, and the next acquisition takes it, neither of them taking the mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <limits>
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

  using Clock = std::chrono::steady_clock;

  // Takes a connection back from a Connection that is being destroyed, or from a statement
  // that ran on it at `now` (a time read moments ago).
  void release(RawPtr raw, Clock::time_point now = Clock::now());
  // Back to the first waiter, or idle (at hand when it may be); closes it when it is unfit.
  void give_back(RawPtr raw, Clock::time_point now);
  // The same through the mutex only.
  void hand_back(RawPtr raw, Clock::time_point now);

  // The connection at hand, when an acquisition at `now` may take it without the mutex: the
  // pool is open, nobody waits and no idle connection is due to retire. Null otherwise.
  RawPtr take_hot(Clock::time_point now);
  // Puts `raw` at hand when it may go there without the mutex (it is fit, nobody waits, the
  // pool is open and nothing is at hand yet); false, with `raw` untouched, otherwise.
  bool park(RawPtr& raw, Clock::time_point now);

  mutable std::mutex mu;
  ConnectOptions connect_options;
  const PoolOptions options;
  std::deque<RawPtr> idle;  // each idle since its `idle_since`
  std::uint32_t size = 0;
  // Written under the mutex, readable without it.
  std::atomic<bool> closed{false};
  std::deque<std::shared_ptr<Waiter>> waiters;
  // Keeps a shared in-memory SQLite database alive while no connection is open.
  std::shared_ptr<void> memory_keeper;

  // The idle connection at hand, if any (it counts as idle and open). Whoever finds a reason
  // to go through the mutex first moves it to `idle`.
  std::atomic<RawConnection*> hot{nullptr};
  // waiters.size() and the earliest time (in clock ticks) a connection in `idle` is due to
  // retire; written under the mutex, read without it.
  std::atomic<std::size_t> waiting{0};
  std::atomic<Clock::rep> idle_due{std::numeric_limits<Clock::rep>::max()};

  // Called with `mu` held after `size` dropped: lets the first waiter open a new one.
  void grant_open_locked();
  // With `mu` held: moves the connection at hand to `idle`; records a change to `waiters`;
  // records when the next idle connection is due to retire, after `idle` or `size` changed.
  void drain_hot_locked();
  void note_waiters_locked() { waiting.store(waiters.size()); }
  void note_idle_due_locked();
};

}  // namespace verided::sql::detail
