// The workflow scheduler and its errors.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/sched/sched_classes.hpp"
#include "bindings/python/exception_families.hpp"

namespace verided::py::areas {

namespace {

// The scheduler and its builder are separate entries, followed by the errors; a new scheduler
// error has to be listed here to reach Python.
constexpr Provided kEntries[]{
    cls<sched::PyWorkflowScheduler>(),
    cls<sched::PyWorkflowSchedulerBuilder>(),
    exc<kSchedulerError>(),
    exc<kInvalidCron>(),
    exc<kScheduleNotFound>(),
};

}  // namespace

std::span<const Provided> scheduler() { return kEntries; }

}  // namespace verided::py::areas
