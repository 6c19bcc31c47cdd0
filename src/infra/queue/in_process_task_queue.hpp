// InProcessTaskQueue: a bounded task queue held in memory for a single process. Tasks are
// claimed by lowest priority, then arrival order; a failed task may be requeued by its
// retry policy and stays unclaimable until its back-off has passed. Entries are kept for
// the life of the queue. Safe to share between threads: the task table, the pending list
// and the not-before instants each have their own lock, always taken in that order.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/time.hpp"
#include "infra/queue/task_queue.hpp"

namespace verided::infra {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class InProcessTaskQueue final : public TaskQueue {
 public:
  explicit InProcessTaskQueue(std::size_t capacity);
  // With injected clocks, for tests that move time.
  InProcessTaskQueue(std::size_t capacity, core::WallClock wall, MonotonicClock monotonic);

  async::Task<Result<void, TaskQueueError>> submit(WorkflowTask task) override;
  async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> claim(std::string worker_id) override;
  async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> claim_from_queues(
      std::string worker_id, std::vector<std::string> queues) override;
  async::Task<Result<void, TaskQueueError>> complete(std::string task_id, std::string run_id) override;
  async::Task<Result<std::optional<std::uint32_t>, TaskQueueError>> fail(std::string task_id,
                                                                  std::string error) override;
  async::Task<Result<std::optional<TaskEntry>, TaskQueueError>> status(std::string task_id) override;
  async::Task<Result<std::size_t, TaskQueueError>> pending_count() override;

  std::size_t capacity() const { return capacity_; }

  // The synchronous bodies of the operations above; they never wait for anything but
  // their locks.
  Result<void, TaskQueueError> submit_now(WorkflowTask task);
  std::optional<WorkflowTask> claim_now(const std::string& worker_id, const std::vector<std::string>& queues);
  Result<void, TaskQueueError> complete_now(const std::string& task_id, const std::string& run_id);
  Result<std::optional<std::uint32_t>, TaskQueueError> fail_now(const std::string& task_id,
                                                               const std::string& error);
  std::optional<TaskEntry> status_now(const std::string& task_id) const;
  std::size_t pending_count_now() const;

 private:
  struct Tasks {
    std::mutex mu;
    std::unordered_map<std::string, TaskEntry> entries;
  };
  struct Pending {
    std::mutex mu;
    std::deque<std::string> ids;
  };
  struct VisibleAfter {
    std::mutex mu;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> at;
  };

  std::size_t capacity_;
  core::WallClock wall_;
  MonotonicClock monotonic_;
  std::shared_ptr<Tasks> tasks_;
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<VisibleAfter> visible_after_;
};

}  // namespace verided::infra
