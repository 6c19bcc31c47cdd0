/*
 * Renders task states and queue errors as text, and builds each kind of error through its own
 * factory. An error keeps one main text, the task id or the backend's words depending on its kind,
 * and both renderings switch on that kind to decide which fields to read.
 */
#include "infra/queue/task_queue.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::infra {

std::string TaskStatus::text() const {
  if (std::holds_alternative<Pending>(state)) return "Pending";
  if (const auto* r = std::get_if<Running>(&state)) return fmt::format("Running(worker={})", r->worker_id);
  if (const auto* c = std::get_if<Completed>(&state)) return fmt::format("Completed(run_id={})", c->run_id);
  // Only Failed is left once the three tests above have missed; std::get would throw on a further
  // alternative added to the variant without its own test here.
  return fmt::format("Failed(error={})", std::get<Failed>(state).error);
}

TaskQueueError TaskQueueError::queue_full(std::size_t capacity) {
  TaskQueueError e(Kind::QueueFull, {});
  e.capacity_ = capacity;
  return e;
}

TaskQueueError TaskQueueError::task_not_found(std::string task_id) {
  return TaskQueueError(Kind::TaskNotFound, std::move(task_id));
}

TaskQueueError TaskQueueError::invalid_transition(std::string task_id, std::string detail) {
  TaskQueueError e(Kind::InvalidTransition, std::move(task_id));
  e.detail_ = std::move(detail);
  return e;
}

TaskQueueError TaskQueueError::backend(std::string text) { return TaskQueueError(Kind::Backend, std::move(text)); }

std::string TaskQueueError::message() const {
  switch (kind_) {
    case Kind::QueueFull: return fmt::format("queue is full (capacity: {})", capacity_);
    case Kind::TaskNotFound: return "task not found: " + text_;
    case Kind::InvalidTransition: return fmt::format("invalid state transition for task {}: {}", text_, detail_);
    case Kind::Backend: return "queue backend error: " + text_;
  }
  return {};
}

std::string TaskQueueError::debug() const {
  switch (kind_) {
    // Doubled braces print as single ones: a capacity of 5 gives QueueFull { capacity: 5 }.
    case Kind::QueueFull: return fmt::format("QueueFull {{ capacity: {} }}", capacity_);
    case Kind::TaskNotFound: return "TaskNotFound(" + core::text_forms::string_debug(text_) + ")";
    case Kind::InvalidTransition:
      return fmt::format("InvalidTransition {{ task_id: {}, detail: {} }}", core::text_forms::string_debug(text_),
                         core::text_forms::string_debug(detail_));
    case Kind::Backend: return "Backend(" + core::text_forms::string_debug(text_) + ")";
  }
  return {};
}

// With the text of a pending task, and passed on as the detail of invalid_transition for task t1,
// message() reads: invalid state transition for task t1: expected Running, got Pending.
std::string expected_running_detail(const std::string& current) { return "expected Running, got " + current; }

}  // namespace verided::infra
