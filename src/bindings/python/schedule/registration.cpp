// What this topic provides to the module: schedules, cron expressions, templates, versioned
// workflows, resources and the workflow scheduler with its exception types. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/schedule/sched_classes.hpp"
#include "bindings/python/schedule/scheduler_exceptions.hpp"

namespace verided::py::schedule {

namespace {

constexpr Provided kEntries[]{
    cls<infra::WorkflowSchedule>(),
    cls<PyCronExpression>(),
    cls<PyScheduler>(),
    cls<verided::workflow::WorkflowTemplate>(),
    cls<verided::workflow::VersionKey>(),
    cls<verided::workflow::VersionInfo>(),
    cls<PyVersionedWorkflowRegistry>(),
    cls<PyResourceRegistry>(),
    cls<PyWorkflowScheduler>(),
    cls<PyWorkflowSchedulerBuilder>(),
    exc<kSchedulerError>(),
    exc<kInvalidCron>(),
    exc<kScheduleNotFound>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::schedule
