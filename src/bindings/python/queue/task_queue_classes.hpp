// The native values behind the two task queue classes, `InProcessTaskQueue` and
// `SqlxTaskQueue`: each object holds one shared handle to its core queue, which outlives the
// Python object while an operation runs. The class definitions live in task_queues.cpp.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/queue/sql_task_queue.hpp"
#include "infra/queue/task_queue.hpp"

namespace verided::py::queue {

struct PyInProcessTaskQueue {
  std::shared_ptr<infra::TaskQueue> queue;
};

struct PySqlxTaskQueue {
  std::shared_ptr<infra::SqlxTaskQueue> queue;
};

}  // namespace verided::py::queue

VERIDED_PY_CLASS(verided::py::queue::PyInProcessTaskQueue);
VERIDED_PY_CLASS(verided::py::queue::PySqlxTaskQueue);
