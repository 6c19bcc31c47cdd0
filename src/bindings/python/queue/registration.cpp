// What this topic provides to the module: the task records and the two task queues. The
// module's registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/queue/task_queue_classes.hpp"
#include "bindings/python/queue/task_records.hpp"

namespace verided::py::queue {

namespace {

constexpr Provided kEntries[]{
    cls<PyWorkflowTask>(),
    cls<PyTaskStatus>(),
    cls<PyTaskInfo>(),
    cls<PyInProcessTaskQueue>(),
    cls<PySqlxTaskQueue>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::queue
