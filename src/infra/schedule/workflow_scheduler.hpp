// WorkflowScheduler: the administrative layer over the schedule registry. Its four admin
// verbs (update_cron, pause_schedule, resume_schedule, delete_schedule) run one at a time
// per scheduler under an asynchronous admin lock, write through to an optional persistent
// ScheduleStore first and to memory second, and leave an audit event. ScheduleStore is the
// contract of such a persistent store; this system ships no implementation of it.
//
// Firing: `run` checks the schedules against the clock and hands every due, enabled
// schedule to the configured dispatch queue (as a task) and fire callback. A scheduler is
// only a registry until something runs that loop.
//
// Thread-safe: shared by reference counting; every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "async/task.hpp"
#include "infra/schedule/scheduler.hpp"
#include "core/result.hpp"

namespace verided::infra {

class ScheduleStoreError {
 public:
  enum class Kind { Database, Json, NotFound, SchemaMigration, InvariantViolated };

  // `redacted` is the driver error as redact_driver_error renders it.
  static ScheduleStoreError database(std::string redacted) { return {Kind::Database, std::move(redacted)}; }
  static ScheduleStoreError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static ScheduleStoreError not_found(std::string id) { return {Kind::NotFound, std::move(id)}; }
  static ScheduleStoreError schema_migration(std::string text) { return {Kind::SchemaMigration, std::move(text)}; }
  static ScheduleStoreError invariant_violated(std::string text) { return {Kind::InvariantViolated, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::string message() const;

 private:
  ScheduleStoreError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

class ScheduleStore {
 public:
  virtual ~ScheduleStore() = default;

  // Writes a schedule, replacing one with the same id.
  virtual async::Task<Result<void, ScheduleStoreError>> upsert(WorkflowSchedule schedule) = 0;
  virtual async::Task<Result<std::vector<WorkflowSchedule>, ScheduleStoreError>> load_all() = 0;
  // Each of the following gives NotFound when the store has no such schedule.
  virtual async::Task<Result<void, ScheduleStoreError>> remove(std::string schedule_id) = 0;
  virtual async::Task<Result<void, ScheduleStoreError>> set_enabled(std::string schedule_id, bool enabled) = 0;
  virtual async::Task<Result<void, ScheduleStoreError>> update_cron(std::string schedule_id, std::string cron_expr) = 0;
};

class TaskQueue;

// Where fired schedules go; both are optional and both are used when set.
struct ScheduleFiring {
  // Each fire is submitted here as a task: a fresh id, the schedule's workflow hash, inputs,
  // time limits (rounded up to whole seconds) and retry policy. The input
  // "__queue_override__", when it is text, names the queue and is removed from the inputs;
  // otherwise the task goes to `default_queue`.
  std::shared_ptr<TaskQueue> dispatch;
  std::string default_queue = "default";
  // Awaited once per fire, after the dispatch, with a copy of the schedule.
  std::function<async::Task<void>(WorkflowSchedule)> on_fire;
};

class WorkflowScheduler {
 public:
  // Without a store the admin verbs act on memory alone.
  explicit WorkflowScheduler(std::shared_ptr<ScheduleStore> store = nullptr, ScheduleFiring firing = {});
  ~WorkflowScheduler();
  WorkflowScheduler(const WorkflowScheduler&) = delete;
  WorkflowScheduler& operator=(const WorkflowScheduler&) = delete;

  Scheduler& scheduler() { return scheduler_; }
  const Scheduler& scheduler() const { return scheduler_; }

  // The verbs must not outlive the scheduler: callers hold it by a shared handle.
  async::Task<Result<void, workflow::SchedulerError>> update_cron(std::string schedule_id, std::string cron_expr);
  async::Task<Result<void, workflow::SchedulerError>> pause_schedule(std::string schedule_id);
  async::Task<Result<void, workflow::SchedulerError>> resume_schedule(std::string schedule_id);
  async::Task<Result<void, workflow::SchedulerError>> delete_schedule(std::string schedule_id);
  async::Task<Result<void, workflow::SchedulerError>> set_enabled_admin(std::string schedule_id, bool enabled);

  // Fires every enabled schedule due at the second `at` (UTC). Every due schedule is
  // fired even when an earlier dispatch fails; gives the number fired, or the first
  // dispatch failure ("enqueue against task queue failed: ...").
  async::Task<Result<std::size_t, workflow::SchedulerError>> fire_due(std::chrono::sys_seconds at);

  // Fires due schedules once per wall-clock second until `scheduler().stop()`: each second
  // is fired at most once, and seconds missed while the loop was late (at most one minute
  // of them) are caught up. Dispatch failures are logged and the loop goes on. The
  // scheduler must outlive the task.
  async::Task<void> run(std::chrono::milliseconds poll = std::chrono::milliseconds(200));

  class AdminLock;

 private:
  ScheduleFiring firing_;
  Scheduler scheduler_;
  std::unique_ptr<AdminLock> admin_lock_;
  std::shared_ptr<ScheduleStore> store_;
};

}  // namespace verided::infra
