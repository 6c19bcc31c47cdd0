// The task-queue contract: WorkflowTask (a queued workflow run), its TaskStatus, the
// TaskEntry a queue reports, TaskQueueError, and the abstract TaskQueue that the
// in-process and SQL queues implement. Records are plain values; a TaskQueue is shared
// between threads and every operation may be called concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/error.hpp"
#include "infra/queue/retry_policy.hpp"
#include "core/result.hpp"
#include "core/value.hpp"

namespace verided::infra {

struct WorkflowTask {
  std::string task_id;
  std::string workflow_hash;
  core::ValueMap inputs;
  std::int32_t priority = 0;  // lower is claimed first
  std::string queue = "default";
  std::map<std::string, std::string> metadata;
  std::uint32_t attempt = 1;  // the current attempt, 1 for a new task
  std::optional<RetryPolicy> retry_policy;  // absent: a failure is final
  std::optional<std::uint32_t> time_limit_secs;
  std::optional<std::uint32_t> soft_time_limit_secs;

  friend bool operator==(const WorkflowTask&, const WorkflowTask&) = default;
};

struct TaskStatus {
  struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Running {
    std::string worker_id;
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Completed {
    std::string run_id;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Pending, Running, Completed, Failed> state;

  bool is_pending() const { return std::holds_alternative<Pending>(state); }
  bool is_running() const { return std::holds_alternative<Running>(state); }
  // "Pending", "Running(worker=w1)", "Completed(run_id=r1)", "Failed(error=boom)".
  std::string text() const;
  friend bool operator==(const TaskStatus&, const TaskStatus&) = default;
};

struct TaskEntry {
  WorkflowTask task;
  TaskStatus status;
  std::string submitted_at;
  std::optional<std::string> claimed_at;
  std::optional<std::string> finished_at;
};

class TaskQueueError final : public ChainedError {
 public:
  enum class Kind { QueueFull, TaskNotFound, InvalidTransition, Backend };

  static TaskQueueError queue_full(std::size_t capacity);
  static TaskQueueError task_not_found(std::string task_id);
  static TaskQueueError invalid_transition(std::string task_id, std::string detail);
  static TaskQueueError backend(std::string text);

  Kind kind() const { return kind_; }
  std::size_t capacity() const { return capacity_; }
  // The task id (TaskNotFound, InvalidTransition) or the backend text.
  const std::string& text() const { return text_; }
  const std::string& detail() const { return detail_; }

  // "queue is full (capacity: {})", "task not found: {}",
  // "invalid state transition for task {}: {}", "queue backend error: {}".
  std::string message() const override;
  std::string debug() const override;

 private:
  TaskQueueError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::size_t capacity_ = 0;
  std::string text_;
  std::string detail_;
};

// "expected Running, got {}": the detail of a finish on a task that is not running.
std::string expected_running_detail(const std::string& current);

class TaskQueue {
 public:
  virtual ~TaskQueue() = default;

  virtual async::Task<Result<void, TaskQueueError>> submit(WorkflowTask task) = 0;
  virtual async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> claim(std::string worker_id) = 0;
  // An empty list means every queue; otherwise the task's queue must equal one of the names.
  virtual async::Task<Result<std::optional<WorkflowTask>, TaskQueueError>> claim_from_queues(
      std::string worker_id, std::vector<std::string> queues) = 0;
  virtual async::Task<Result<void, TaskQueueError>> complete(std::string task_id, std::string run_id) = 0;
  // The next attempt number when the retry policy requeued the task; none when it failed.
  virtual async::Task<Result<std::optional<std::uint32_t>, TaskQueueError>> fail(std::string task_id,
                                                                          std::string error) = 0;
  // None for an unknown id.
  virtual async::Task<Result<std::optional<TaskEntry>, TaskQueueError>> status(std::string task_id) = 0;
  virtual async::Task<Result<std::size_t, TaskQueueError>> pending_count() = 0;
};

}  // namespace verided::infra
