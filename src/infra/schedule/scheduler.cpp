#include "infra/schedule/scheduler.hpp"

#include <mutex>

#include "core/result_try.hpp"
#include "infra/schedule/internal/schedule_not_found.hpp"

namespace verided::infra {

Result<void, workflow::SchedulerError> Scheduler::add_schedule(WorkflowSchedule schedule) {
  VERIDED_TRY(parsed, workflow::CronExpression::parse(schedule.cron_expr));
  std::string id = schedule.schedule_id;
  std::unique_lock lock(mu_);
  schedules_.insert_or_assign(std::move(id), std::make_pair(std::move(schedule), std::move(*parsed)));
  return {};
}

std::optional<WorkflowSchedule> Scheduler::remove_schedule(std::string_view schedule_id) {
  std::unique_lock lock(mu_);
  auto it = schedules_.find(std::string(schedule_id));
  if (it == schedules_.end()) return std::nullopt;
  WorkflowSchedule removed = std::move(it->second.first);
  schedules_.erase(it);
  return removed;
}

Result<void, workflow::SchedulerError> Scheduler::set_enabled(std::string_view schedule_id, bool enabled) {
  std::unique_lock lock(mu_);
  auto it = schedules_.find(std::string(schedule_id));
  if (it == schedules_.end()) return unexpected(schedule_not_found(schedule_id));
  it->second.first.enabled = enabled;
  return {};
}

Result<void, workflow::SchedulerError> Scheduler::update_cron(std::string_view schedule_id, std::string cron_expr,
                                                    workflow::CronExpression parsed) {
  std::unique_lock lock(mu_);
  auto it = schedules_.find(std::string(schedule_id));
  if (it == schedules_.end()) return unexpected(schedule_not_found(schedule_id));
  it->second.first.cron_expr = std::move(cron_expr);
  it->second.second = std::move(parsed);
  return {};
}

std::vector<WorkflowSchedule> Scheduler::list_schedules() const {
  std::shared_lock lock(mu_);
  std::vector<WorkflowSchedule> out;
  out.reserve(schedules_.size());
  for (const auto& [id, entry] : schedules_) out.push_back(entry.first);
  return out;
}

std::vector<WorkflowSchedule> Scheduler::due(std::chrono::sys_seconds at) const {
  using namespace std::chrono;
  const sys_days day = floor<days>(at);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(at - day);
  const auto second = static_cast<uint32_t>(time.seconds().count());
  const auto minute = static_cast<uint32_t>(time.minutes().count());
  const auto hour = static_cast<uint32_t>(time.hours().count());
  const auto dom = static_cast<uint32_t>(static_cast<unsigned>(ymd.day()));
  const auto month = static_cast<uint32_t>(static_cast<unsigned>(ymd.month()));
  const auto dow = static_cast<uint32_t>(weekday(day).c_encoding());
  std::shared_lock lock(mu_);
  std::vector<WorkflowSchedule> out;
  for (const auto& [id, entry] : schedules_) {
    if (entry.first.enabled && entry.second.matches(second, minute, hour, dom, month, dow)) out.push_back(entry.first);
  }
  return out;
}

std::size_t Scheduler::len() const {
  std::shared_lock lock(mu_);
  return schedules_.size();
}

}  // namespace verided::infra
