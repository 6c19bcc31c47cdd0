/*
 * Wraps a handler agent as a named worker and keeps its status, progress and last activity up to
 * date around each run. Both run methods pass the gate first, then call begin_task, await the
 * handler and call end_task with its success, and finally stamp the activity time again. The
 * handler's outcome is returned unchanged. These marks belong to the worker, not to a run, so
 * overlapping runs write over each other's.
 */
#include "pellix/agents/orchestration/worker.hpp"

#include <chrono>

#include "observability/diag.hpp"
#include "pellix/agents/orchestration/internal/gate.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

constexpr std::string_view kWorkerTarget = "pellix_agents::orchestration::worker";

// Wall-clock time, for a timestamp; a clock set before 1970 gives 0 instead of wrapping to a huge
// unsigned number.
std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

Result<std::shared_ptr<WorkerAgent>, WorkerError> WorkerAgent::create(std::string name, AgentHandle handler) {
  // Checked before the name is moved into the worker, so a refused name builds nothing.
  if (auto checked = validate_worker_name(name); !checked) return unexpected(std::move(checked.error()));
  return std::make_shared<WorkerAgent>(std::move(name), std::move(handler));
}

// Stores the text the screening returns, not the argument. When it is refused the earlier
// description stays.
Result<void, WorkerError> WorkerAgent::set_description(std::string_view description) {
  Result<std::string, WorkerError> screened = screen_worker_description(description);
  if (!screened) return unexpected(std::move(screened.error()));
  description_ = std::move(*screened);
  return {};
}

// Three separate writes, so a reader in between can see Busy with the previous task's progress.
void WorkerAgent::begin_task() const {
  status_.exchange(static_cast<std::uint32_t>(WorkerStatus::Busy));
  progress_.exchange(0);
  last_activity_.exchange(now_unix_ms());
}

void WorkerAgent::end_task(bool succeeded) const {
  if (succeeded) {
    // Progress is written before the status, so that Idle does not appear while progress is still
    // 0. A failure leaves progress as it was.
    progress_.exchange(100);
    status_.exchange(static_cast<std::uint32_t>(WorkerStatus::Idle));
  } else {
    status_.exchange(static_cast<std::uint32_t>(WorkerStatus::Failed));
  }
}

async::Task<Result<AgentResult, AgentError>> WorkerAgent::run(std::string input) const {
  std::optional<AgentError> refused = co_await internal::refusal_of_llm_call(interceptor_, name_);
  if (refused) co_return unexpected(std::move(*refused));
  // Comes after the gate, so a refused run leaves status, progress and activity untouched.
  begin_task();
  // The steady clock keeps the logged duration free of changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  Result<AgentResult, AgentError> outcome = co_await handler_->run(std::move(input));
  end_task(outcome.has_value());
  if (outcome) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    verided::observability::emit(verided::observability::Level::Debug, kWorkerTarget, "worker completed task",
                        {{"worker", name_},
                         {"duration_ms", std::to_string(elapsed.count() < 0 ? 0 : elapsed.count())},
                         {"tokens", std::to_string(outcome->total_tokens)}});
  } else {
    verided::observability::emit(verided::observability::Level::Warn, kWorkerTarget, "worker failed task",
                        {{"worker", name_}, {"error", outcome.error().to_string()}});
  }
  last_activity_.exchange(now_unix_ms());
  co_return outcome;
}

// Same sequence as run, with the shared context handed on to the handler, but without timing or
// log events.
async::Task<Result<AgentResult, AgentError>> WorkerAgent::run_with_context(std::string input,
                                                                           SharedContext context) const {
  std::optional<AgentError> refused = co_await internal::refusal_of_llm_call(interceptor_, name_);
  if (refused) co_return unexpected(std::move(*refused));
  begin_task();
  Result<AgentResult, AgentError> outcome = co_await handler_->run_with_context(std::move(input), std::move(context));
  end_task(outcome.has_value());
  last_activity_.exchange(now_unix_ms());
  co_return outcome;
}

}  // namespace verided::pellix::agents::orchestration
