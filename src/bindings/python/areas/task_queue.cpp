// The SQL task queue.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/infra/infra_classes.hpp"

namespace verided::py::areas {

namespace {

constexpr Provided kEntries[]{
    cls<PySqlxTaskQueue>(),
};

}  // namespace

std::span<const Provided> task_queue() { return kEntries; }

}  // namespace verided::py::areas
