// SqlxTaskQueue: the durable task queue over one SQLite or PostgreSQL database shared by
// any number of worker processes. A task is one row of _verided_tasks; claims take a lease
// (the visibility timeout), finishing is allowed only to the lease holder, failures follow
// the task's retry policy, and reapers give back the tasks of expired leases and of workers
// whose heartbeat went stale. Every transition is one guarded statement (a claim: its select
// and guarded update in one write transaction, which stamps the lease once it holds the
// task), so concurrent processes never both win. On SQLite, a statement or transaction that
// found the file locked for its whole busy time-out runs again, for up to two minutes:
// workers contending for one file see an error only when the file stays locked, and
// ensure_schema waits the same way. No background work runs: callers invoke heartbeats and
// reapers.
// The queue is shared between threads; call ensure_schema once before anything else.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "infra/queue/in_process_task_queue.hpp"
#include "infra/sql/sql_support.hpp"
#include "infra/queue/task_queue.hpp"
#include "sql/pool.hpp"
#include "sql/row.hpp"

namespace verided::infra {

class SqlxTaskQueue final : public TaskQueue {
 public:
  static constexpr std::uint64_t kDefaultVisibilityTimeoutSecs = 1800;

  SqlxTaskQueue(sql::Pool pool, std::string worker_id,
                std::uint64_t visibility_timeout_secs = kDefaultVisibilityTimeoutSecs);
  // With injected clocks, for tests that move time.
  SqlxTaskQueue(sql::Pool pool, std::string worker_id, std::uint64_t visibility_timeout_secs, core::WallClock wall,
                MonotonicClock monotonic);

  // Detects the backend and creates or migrates both tables and their indexes; idempotent.
  async::Task<Result<void, TaskQueueError>> ensure_schema();

  async::Task<Result<void, TaskQueueError>> submit(WorkflowTask task) override;
  async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> claim(std::string worker_id) override;
  async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> claim_from_queues(
      std::string worker_id, std::vector<std::string> queues) override;
  async::Task<Result<void, TaskQueueError>> complete(std::string task_id, std::string run_id) override;
  async::Task<Result<std::optional<std::uint32_t>, TaskQueueError>> fail(std::string task_id,
                                                                  std::string error) override;
  async::Task<Result<std::optional<TaskEntry>, TaskQueueError>> status(std::string task_id) override;
  async::Task<Result<std::size_t, TaskQueueError>> pending_count() override;

  // Moves this worker's lease on a running task to now + secs. Refused as complete is when
  // this worker holds no running task of that id: TaskNotFound when there is no such task,
  // InvalidTransition naming its state, or the worker now holding its lease, otherwise.
  async::Task<Result<void, TaskQueueError>> extend_visibility(std::string task_id, std::uint64_t secs);
  async::Task<Result<void, TaskQueueError>> register_worker();
  // Refreshes this worker's row; a worker whose row is gone (reaped as dead, or never
  // registered) registers again, reported as a WARN event.
  async::Task<Result<void, TaskQueueError>> heartbeat(std::int64_t task_count);
  // Marks workers whose heartbeat is older than `timeout_secs` dead, returns their running
  // tasks to pending and deletes them, in one transaction; gives the number of tasks.
  async::Task<Result<std::uint64_t, TaskQueueError>> reap_dead_workers(std::uint64_t timeout_secs);
  // Returns running tasks whose lease has expired to pending; gives their number.
  async::Task<Result<std::uint64_t, TaskQueueError>> reap_timed_out_tasks();

  // A limit on pending tasks checked by submit against a count refreshed at most once a
  // second; unset (the default) means no limit. Set before the queue is shared.
  void set_capacity(std::optional<std::size_t> capacity) { capacity_ = capacity; }
  const std::string& worker_id() const { return worker_id_; }
  bool is_postgres() const { return is_postgres_; }
  const sql::Pool& pool() const { return pool_; }

 private:
  const char* pick(const char* sqlite, const char* postgres) const { return is_postgres_ ? postgres : sqlite; }
  async::Task<Result<std::size_t, TaskQueueError>> current_depth();
  template <class T, class Change>
  async::Task<Result<T, TaskQueueError>> held_transition(std::string_view step, std::string task_id, Change change);
  template <class Make>
  async::Task<Result<std::uint64_t, TaskQueueError>> write_worker_row(std::string_view step, Make make);

  struct DepthCache {
    std::shared_mutex mu;
    std::optional<std::chrono::steady_clock::time_point> refreshed_at;
    std::size_t depth = 0;
  };

  std::optional<std::size_t> capacity_;
  std::string worker_id_;
  sql::Pool pool_;
  std::shared_ptr<DepthCache> depth_cache_;
  std::uint64_t visibility_timeout_secs_;
  bool is_postgres_ = false;
  core::WallClock wall_;
  MonotonicClock monotonic_;
};

namespace task_queue {

// "{class}: task queue {step} failed", the class told by the driver error's kind
// ("connection_failed", "constraint_violation", "backend_error", "pool_timeout",
// "protocol_error"). The redacted driver text goes to the log only.
std::string classify_backend_error(std::string_view step, const sql::SqlError& error);

// HOSTNAME, else HOST, else "unknown".
std::string worker_hostname();

// The strict conversion of a full task row; corrupted JSON or an attempt below 1 is a
// Backend error.
Result<WorkflowTask, TaskQueueError> task_from_row(const sql::Row& row);
// The same with the task's state, for status: a status word no queue writes is a Backend
// error too, as unreadable JSON is, never a default.
Result<TaskEntry, TaskQueueError> task_entry_from_row(const sql::Row& row);

}  // namespace task_queue

}  // namespace verided::infra
