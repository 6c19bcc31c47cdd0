// The workflow scheduler and its errors.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/exception_families.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "WorkflowScheduler"),
    later(K::Class, "WorkflowSchedulerBuilder"),
    exc<kSchedulerError>("SchedulerError"),
    exc<kInvalidCron>("InvalidCron"),
    exc<kScheduleNotFound>("ScheduleNotFound"),
};

}  // namespace

int register_scheduler(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
