// The task records at the Python boundary: `WorkflowTask` (a queued unit of work),
// `TaskStatus` (its state in a queue, a tagged value) and `TaskInfo` (what a queue reports
// about one task). Each object owns one record by value and never changes it; queues copy
// a record in and wrap every record they hand back in a new object.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "infra/queue/task_queue.hpp"

namespace verided::py::queue {

struct PyWorkflowTask {
  infra::WorkflowTask task;
};

struct PyTaskStatus {
  infra::TaskStatus status;
};

struct PyTaskInfo {
  infra::TaskEntry entry;
};

}  // namespace verided::py::queue

VERIDED_PY_CLASS(verided::py::queue::PyWorkflowTask);
VERIDED_PY_CLASS(verided::py::queue::PyTaskStatus);
VERIDED_PY_CLASS(verided::py::queue::PyTaskInfo);
