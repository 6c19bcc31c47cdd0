// The SQL task queue.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/infra/infra_classes.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<PySqlxTaskQueue>("SqlxTaskQueue"),
};

}  // namespace

int register_task_queue(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
