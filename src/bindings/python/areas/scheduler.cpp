// The workflow scheduler and its errors.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/sched/sched_classes.hpp"
#include "bindings/python/exception_families.hpp"

namespace verided::py::areas {

namespace {


constexpr AreaEntry kEntries[]{
    cls<sched::PyWorkflowScheduler>("WorkflowScheduler"),
    cls<sched::PyWorkflowSchedulerBuilder>("WorkflowSchedulerBuilder"),
    exc<kSchedulerError>("SchedulerError"),
    exc<kInvalidCron>("InvalidCron"),
    exc<kScheduleNotFound>("ScheduleNotFound"),
};

}  // namespace

int register_scheduler(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
