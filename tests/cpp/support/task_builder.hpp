// A workflow task of a chosen id, priority and queue, for the task queue tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "infra/queue/task_queue.hpp"

namespace verided::infra::testing {

inline WorkflowTask task(std::string id, std::int32_t priority = 0, std::string queue = "default") {
  WorkflowTask t;
  t.task_id = std::move(id);
  t.workflow_hash = "hash";
  t.priority = priority;
  t.queue = std::move(queue);
  return t;
}

}  // namespace verided::infra::testing
