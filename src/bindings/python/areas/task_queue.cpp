// The SQL task queue.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "SqlxTaskQueue"),
};

}  // namespace

int register_task_queue(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
