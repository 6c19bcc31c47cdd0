#include "infra/schedule/workflow_scheduler.hpp"

#include <deque>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/runtime.hpp"
#include "core/result_try.hpp"
#include "infra/queue/task_queue.hpp"
#include "infra/schedule/internal/schedule_not_found.hpp"
#include "core/uuid.hpp"
#include "observability/diag.hpp"

namespace asio = boost::asio;

namespace verided::infra {

// An asynchronous mutex: waiters suspend instead of blocking their thread, are served in
// arrival order, and may be resumed on another thread than the one that unlocks.
class WorkflowScheduler::AdminLock {
 public:
  async::Task<void> lock() {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          std::unique_lock guard(mu_);
          if (!locked_) {
            locked_ = true;
            guard.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, std::move(handler));
            return;
          }
          waiters_.emplace_back([h = std::move(handler)]() mutable {
            auto ex = asio::get_associated_executor(h);
            asio::post(ex, std::move(h));
          });
        },
        asio::use_awaitable);
  }

  // Hands the lock to the first waiter, or frees it.
  void unlock() {
    std::move_only_function<void()> next;
    {
      std::lock_guard guard(mu_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

 private:
  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

namespace {

struct Unlock {
  WorkflowScheduler::AdminLock* lock;
  ~Unlock();
};

workflow::SchedulerError store_failure(std::string_view operation, const ScheduleStoreError& error) {
  auto cause = std::make_shared<TaskQueueError>(
      TaskQueueError::backend(fmt::format("schedule store {}: {}", operation, error.message())));
  return workflow::SchedulerError{workflow::SchedulerError::Enqueue{std::move(cause)}};
}

void admin_event(std::string_view verb, const std::string& schedule_id, const std::string* cron_expr = nullptr) {
  std::vector<observability::Field> fields = {{"verb", std::string(verb)}, {"schedule_id", schedule_id}};
  if (cron_expr) fields.push_back({"cron_expr", *cron_expr});
  observability::emit(observability::Level::Info, "verided::scheduler::admin", "scheduler admin verb", std::move(fields));
}

}  // namespace

Unlock::~Unlock() { lock->unlock(); }

std::string ScheduleStoreError::message() const {
  switch (kind_) {
    case Kind::Database: return "sql driver error: " + text_;
    case Kind::Json: return "json error: " + text_;
    case Kind::NotFound: return "schedule not found: " + text_;
    case Kind::SchemaMigration: return "schema migration failed: " + text_;
    case Kind::InvariantViolated: return "schedule store invariant violated: " + text_;
  }
  return text_;
}

WorkflowScheduler::WorkflowScheduler(std::shared_ptr<ScheduleStore> store, ScheduleFiring firing)
    : firing_(std::move(firing)), admin_lock_(std::make_unique<AdminLock>()), store_(std::move(store)) {}

WorkflowScheduler::~WorkflowScheduler() = default;

async::Task<Result<void, workflow::SchedulerError>> WorkflowScheduler::update_cron(std::string schedule_id, std::string cron_expr) {
  VERIDED_CO_TRY(parsed, workflow::CronExpression::parse(cron_expr));
  admin_event("update_cron", schedule_id, &cron_expr);
  co_await admin_lock_->lock();
  Unlock unlock{admin_lock_.get()};
  if (store_) {
    auto stored = co_await store_->update_cron(schedule_id, cron_expr);
    if (!stored) {
      if (stored.error().kind() == ScheduleStoreError::Kind::NotFound) {
        co_return unexpected(schedule_not_found(schedule_id));
      }
      co_return unexpected(store_failure("update_cron", stored.error()));
    }
  }
  co_return scheduler_.update_cron(schedule_id, std::move(cron_expr), std::move(*parsed));
}

async::Task<Result<void, workflow::SchedulerError>> WorkflowScheduler::pause_schedule(std::string schedule_id) {
  admin_event("pause_schedule", schedule_id);
  co_return co_await set_enabled_admin(std::move(schedule_id), false);
}

async::Task<Result<void, workflow::SchedulerError>> WorkflowScheduler::resume_schedule(std::string schedule_id) {
  admin_event("resume_schedule", schedule_id);
  co_return co_await set_enabled_admin(std::move(schedule_id), true);
}

async::Task<Result<void, workflow::SchedulerError>> WorkflowScheduler::set_enabled_admin(std::string schedule_id, bool enabled) {
  co_await admin_lock_->lock();
  Unlock unlock{admin_lock_.get()};
  if (store_) {
    auto stored = co_await store_->set_enabled(schedule_id, enabled);
    if (!stored) {
      if (stored.error().kind() == ScheduleStoreError::Kind::NotFound) {
        co_return unexpected(schedule_not_found(schedule_id));
      }
      co_return unexpected(store_failure("set_enabled", stored.error()));
    }
  }
  co_return scheduler_.set_enabled(schedule_id, enabled);
}

async::Task<Result<void, workflow::SchedulerError>> WorkflowScheduler::delete_schedule(std::string schedule_id) {
  admin_event("delete_schedule", schedule_id);
  co_await admin_lock_->lock();
  Unlock unlock{admin_lock_.get()};
  bool in_store = false;
  if (store_) {
    auto stored = co_await store_->remove(schedule_id);
    if (stored) {
      in_store = true;
    } else if (stored.error().kind() != ScheduleStoreError::Kind::NotFound) {
      co_return unexpected(store_failure("delete", stored.error()));
    }
  }
  const bool in_memory = scheduler_.remove_schedule(schedule_id).has_value();
  if (!in_memory && !in_store) co_return unexpected(schedule_not_found(schedule_id));
  co_return Result<void, workflow::SchedulerError>();
}

namespace {

constexpr std::string_view kQueueOverride = "__queue_override__";

std::optional<std::uint32_t> whole_seconds_up(const std::optional<std::chrono::nanoseconds>& d) {
  if (!d) return std::nullopt;
  if (d->count() <= 0) return 0u;
  const auto secs = std::chrono::ceil<std::chrono::seconds>(*d).count();
  return secs > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(secs);
}

WorkflowTask task_of(const WorkflowSchedule& schedule, const std::string& default_queue) {
  WorkflowTask task;
  task.task_id = core::Uuid::new_v4().to_string();
  task.workflow_hash = schedule.workflow_hash;
  task.inputs = schedule.inputs;
  task.queue = default_queue;
  if (const core::Value* q = task.inputs.find(kQueueOverride); q != nullptr && q->if_string() != nullptr) {
    task.queue = std::string(q->if_string()->view());
    task.inputs.erase(kQueueOverride);
  }
  task.metadata.emplace("schedule_id", schedule.schedule_id);
  task.retry_policy = schedule.retry_policy;
  task.time_limit_secs = whole_seconds_up(schedule.time_limit_secs);
  task.soft_time_limit_secs = whole_seconds_up(schedule.soft_time_limit_secs);
  return task;
}

}  // namespace

async::Task<Result<std::size_t, workflow::SchedulerError>> WorkflowScheduler::fire_due(std::chrono::sys_seconds at) {
  std::vector<WorkflowSchedule> due = scheduler_.due(at);
  std::optional<workflow::SchedulerError> first_failure;
  for (auto& schedule : due) {
    if (firing_.dispatch) {
      auto submit = firing_.dispatch->submit(task_of(schedule, firing_.default_queue));
      auto submitted = co_await std::move(submit);
      if (!submitted && !first_failure) {
        first_failure = workflow::SchedulerError{workflow::SchedulerError::Enqueue{std::make_shared<TaskQueueError>(std::move(submitted.error()))}};
      }
    }
    if (firing_.on_fire) {
      auto fired = firing_.on_fire(schedule);
      co_await std::move(fired);
    }
  }
  if (first_failure) co_return unexpected(std::move(*first_failure));
  co_return due.size();
}

async::Task<void> WorkflowScheduler::run(std::chrono::milliseconds poll) {
  using namespace std::chrono;
  auto now = [] { return floor<seconds>(system_clock::now()); };
  sys_seconds last = now();
  while (!scheduler_.is_stopped()) {
    auto pause = async::sleep_for(poll);
    co_await std::move(pause);
    if (scheduler_.is_stopped()) break;
    const sys_seconds current = now();
    if (current <= last) continue;  // the clock has not moved on, or went back
    sys_seconds from = last + seconds(1);
    if (current - from > minutes(1)) from = current - minutes(1);
    last = current;
    for (sys_seconds at = from; at <= current; at += seconds(1)) {
      auto fire = fire_due(at);
      auto fired = co_await std::move(fire);
      if (!fired) {
        observability::emit(observability::Level::Warn, "verided::scheduler", "scheduled fire failed",
                            {{"error", fired.error().to_string()}});
      }
    }
  }
}

}  // namespace verided::infra
