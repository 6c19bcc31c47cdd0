// Scheduler: the in-memory registry of cron schedules, keyed by schedule id. Each schedule
// is kept with its parsed cron expression, and the two are replaced together. The registry
// keeps schedules; firing them is WorkflowScheduler's (`fire_due`, `run`).
//
// Thread-safe: shared by reference counting; one reader-writer lock guards the map, held
// only inside each operation.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "workflow/cron.hpp"
#include "infra/queue/retry_policy.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::infra {

struct WorkflowSchedule {
  std::string schedule_id;
  std::string cron_expr;  // six fields, seconds first
  std::string workflow_hash;
  bool enabled = true;
  core::ValueMap inputs;
  std::optional<std::chrono::nanoseconds> time_limit_secs;
  std::optional<std::chrono::nanoseconds> soft_time_limit_secs;
  std::optional<RetryPolicy> retry_policy;
};

class Scheduler {
 public:
  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Parses the cron expression first (InvalidCron leaves the registry unchanged), then
  // inserts, replacing a schedule with the same id.
  Result<void, workflow::SchedulerError> add_schedule(WorkflowSchedule schedule);
  std::optional<WorkflowSchedule> remove_schedule(std::string_view schedule_id);
  Result<void, workflow::SchedulerError> set_enabled(std::string_view schedule_id, bool enabled);
  Result<void, workflow::SchedulerError> update_cron(std::string_view schedule_id, std::string cron_expr,
                                           workflow::CronExpression parsed);
  // Copies, in no particular order.
  std::vector<WorkflowSchedule> list_schedules() const;
  std::size_t len() const;
  // Copies of the enabled schedules whose expression matches the second `at`, read as UTC.
  std::vector<WorkflowSchedule> due(std::chrono::sys_seconds at) const;

  // Marks the scheduler stopped (for whatever fires schedules); the schedules stay
  // registered and usable. Later calls change nothing.
  void stop() { shutdown_.store(true); }
  bool is_stopped() const { return shutdown_.load(); }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::pair<WorkflowSchedule, workflow::CronExpression>> schedules_;
  std::atomic<bool> shutdown_{false};
};

}  // namespace verided::infra
