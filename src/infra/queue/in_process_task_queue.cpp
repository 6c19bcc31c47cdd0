/*
 * Moves each task from submission through claiming to completion, final failure or another
 * attempt. An entry table keyed by task id holds the state, a list of ids gives the claim order,
 * and a third map holds the instants before which retried tasks are held back. Submitting fills
 * the table and the list, claiming takes the id off the list and marks the entry running, and
 * completing or failing is accepted only for a running entry. The coroutine methods just hand
 * their arguments to the _now methods, so no lock is held across a suspension. The wall clock
 * supplies the recorded timestamps, the monotonic clock the back-off.
 */
#include "infra/queue/in_process_task_queue.hpp"

#include <algorithm>

namespace verided::infra {

namespace {

// Compares in 128 bits before adding, because a stored back-off can be far longer than the 64-bit
// nanosecond count can hold. Only a wait that is shorter than the room left reaches the narrowing
// cast and the addition.
std::chrono::steady_clock::time_point saturating_after(std::chrono::steady_clock::time_point now,
                                                       const ExactDuration& delay) {
  using namespace std::chrono;
  using Tp = steady_clock::time_point;
  const unsigned __int128 room = static_cast<unsigned __int128>(
      duration_cast<nanoseconds>(Tp::max() - now).count());
  const unsigned __int128 wanted = delay.total_nanos();
  if (wanted >= room) return Tp::max();
  return now + duration_cast<steady_clock::duration>(nanoseconds(static_cast<std::int64_t>(wanted)));
}

}  // namespace

InProcessTaskQueue::InProcessTaskQueue(std::size_t capacity)
    : InProcessTaskQueue(capacity, core::system_wall_clock(), [] { return std::chrono::steady_clock::now(); }) {}

// A capacity of 0 gives a queue that refuses every submit, as an empty list already meets the
// limit.
InProcessTaskQueue::InProcessTaskQueue(std::size_t capacity, core::WallClock wall, MonotonicClock monotonic)
    : capacity_(capacity),
      wall_(std::move(wall)),
      monotonic_(std::move(monotonic)),
      tasks_(std::make_shared<Tasks>()),
      pending_(std::make_shared<Pending>()),
      visible_after_(std::make_shared<VisibleAfter>()) {}

Result<void, TaskQueueError> InProcessTaskQueue::submit_now(WorkflowTask task) {
  std::scoped_lock lock(tasks_->mu, pending_->mu);
  // The limit covers listed ids only, so claiming a task frees a place while it still runs.
  // Retries are listed without this check, so the list can grow past capacity_ and the test has to
  // be >=.
  if (pending_->ids.size() >= capacity_) return unexpected(TaskQueueError::queue_full(capacity_));
  // Copied before the task is moved into the entry, since the id is still needed as table key and
  // listing.
  std::string id = task.task_id;
  TaskEntry entry{std::move(task), TaskStatus{}, core::utc_now_rfc3339(wall_), std::nullopt, std::nullopt};
  // Submitting a known id replaces its whole entry, so earlier status and timestamps are gone.
  tasks_->entries.insert_or_assign(id, std::move(entry));
  pending_->ids.push_back(std::move(id));
  return {};
}

std::optional<WorkflowTask> InProcessTaskQueue::claim_now(const std::string& worker_id,
                                                          const std::vector<std::string>& queues) {
  std::scoped_lock lock(tasks_->mu, pending_->mu, visible_after_->mu);
  auto& ids = pending_->ids;
  if (ids.empty()) return std::nullopt;
  // One reading serves the whole scan, so every candidate is judged against the same instant.
  const auto now = monotonic_();
  std::size_t chosen = ids.size();
  TaskEntry* chosen_entry = nullptr;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto it = tasks_->entries.find(ids[i]);
    // A listing left behind by a resubmission of a task that was claimed since is stale:
    // handing it out would claim a running or finished task a second time.
    if (it == tasks_->entries.end() || !it->second.status.is_pending()) continue;
    const WorkflowTask& task = it->second.task;
    // An empty queue list accepts tasks of any queue; claim relies on this.
    if (!queues.empty() && std::find(queues.begin(), queues.end(), task.queue) == queues.end()) continue;
    auto va = visible_after_->at.find(ids[i]);
    // A task becomes claimable at exactly its stored instant, as only an earlier now skips it.
    if (va != visible_after_->at.end() && now < va->second) continue;
    // The strict comparison keeps the earlier listing on a tie: priorities 5, 1, 1 choose the
    // second task.
    if (chosen_entry == nullptr || task.priority < chosen_entry->task.priority) {
      chosen = i;
      chosen_entry = &it->second;
    }
  }
  // Reached with a non-empty list when each listing is stale, in another queue or still held back.
  if (chosen_entry == nullptr) return std::nullopt;
  // Must come before the id is erased from the list, because ids[chosen] is the key used here.
  visible_after_->at.erase(ids[chosen]);
  ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(chosen));
  chosen_entry->status = TaskStatus{TaskStatus::Running{worker_id}};
  chosen_entry->claimed_at = core::utc_now_rfc3339(wall_);
  // The caller gets a copy; the entry stays in the table for complete_now and fail_now to find.
  return chosen_entry->task;
}

Result<void, TaskQueueError> InProcessTaskQueue::complete_now(const std::string& task_id, const std::string& run_id) {
  std::scoped_lock lock(tasks_->mu);
  auto it = tasks_->entries.find(task_id);
  if (it == tasks_->entries.end()) return unexpected(TaskQueueError::task_not_found(task_id));
  TaskEntry& entry = it->second;
  // A second completion, or one for a task that is pending again, is refused here and changes
  // nothing.
  if (!entry.status.is_running()) {
    return unexpected(TaskQueueError::invalid_transition(task_id, expected_running_detail(entry.status.text())));
  }
  entry.status = TaskStatus{TaskStatus::Completed{run_id}};
  entry.finished_at = core::utc_now_rfc3339(wall_);
  return {};
}

Result<std::optional<std::uint32_t>, TaskQueueError> InProcessTaskQueue::fail_now(const std::string& task_id,
                                                                                  const std::string& error) {
  ExactDuration delay;
  std::uint32_t next = 0;
  {
    std::scoped_lock lock(tasks_->mu, pending_->mu);
    auto it = tasks_->entries.find(task_id);
    if (it == tasks_->entries.end()) return unexpected(TaskQueueError::task_not_found(task_id));
    TaskEntry& entry = it->second;
    if (!entry.status.is_running()) {
      return unexpected(TaskQueueError::invalid_transition(task_id, expected_running_detail(entry.status.text())));
    }
    const std::uint32_t n = entry.task.attempt;
    const auto& policy = entry.task.retry_policy;
    // Without a policy, or once it declines, the failure is final: the call succeeds with an empty
    // optional, which tells the caller that no attempt follows.
    if (!policy || !policy->should_retry(n, error)) {
      entry.status = TaskStatus{TaskStatus::Failed{error}};
      entry.finished_at = core::utc_now_rfc3339(wall_);
      return std::optional<std::uint32_t>{};
    }
    // Computed from the attempt that failed, not the next one: with an exponential base of 1 s and
    // a high cap, failing attempt 3 gives 4 s and the task becomes attempt 4.
    delay = policy->backoff.delay_for_attempt(n);
    next = next_attempt(n);
    entry.task.attempt = next;
    entry.status = TaskStatus{};
    entry.claimed_at.reset();
    entry.finished_at.reset();
    // Joins the back of the list, so tasks of equal priority listed earlier go first.
    pending_->ids.push_back(task_id);
  }
  // An instant past the clock's range is kept as its end: the task stays queued.
  const auto not_before = saturating_after(monotonic_(), delay);
  std::scoped_lock lock(visible_after_->mu);
  visible_after_->at.insert_or_assign(task_id, not_before);
  return std::optional<std::uint32_t>(next);
}

// Returns a copy taken under the lock, so later transitions don't show in it.
std::optional<TaskEntry> InProcessTaskQueue::status_now(const std::string& task_id) const {
  std::scoped_lock lock(tasks_->mu);
  auto it = tasks_->entries.find(task_id);
  if (it == tasks_->entries.end()) return std::nullopt;
  return it->second;
}

// Counts listings, including tasks still waiting out their back-off.
std::size_t InProcessTaskQueue::pending_count_now() const {
  std::scoped_lock lock(pending_->mu);
  return pending_->ids.size();
}

async::Task<Result<void, TaskQueueError>> InProcessTaskQueue::submit(WorkflowTask task) {
  co_return submit_now(std::move(task));
}

async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> InProcessTaskQueue::claim(std::string worker_id) {
  co_return claim_now(worker_id, {});
}

async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> InProcessTaskQueue::claim_from_queues(
    std::string worker_id, std::vector<std::string> queues) {
  co_return claim_now(worker_id, queues);
}

async::Task<Result<void, TaskQueueError>> InProcessTaskQueue::complete(std::string task_id, std::string run_id) {
  co_return complete_now(task_id, run_id);
}

async::Task<Result<std::optional<std::uint32_t>, TaskQueueError>> InProcessTaskQueue::fail(std::string task_id,
                                                                                    std::string error) {
  co_return fail_now(task_id, error);
}

// An unknown id is a success holding an empty optional, unlike complete and fail, which report it
// as an error.
async::Task<Result<std::optional<TaskEntry>, TaskQueueError>> InProcessTaskQueue::status(std::string task_id) {
  co_return status_now(task_id);
}

async::Task<Result<std::size_t, TaskQueueError>> InProcessTaskQueue::pending_count() { co_return pending_count_now(); }

}  // namespace verided::infra
