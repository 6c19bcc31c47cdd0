// The workflow-core and durability-store classes: schedules, templates, checkpoints, execution records and stores, dead letters, versioned workflows, runtime metrics and resources.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/sched/sched_classes.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<core::WorkflowSchedule>("WorkflowSchedule"),
    cls<sched::PyCronExpression>("CronExpression"),
    cls<sched::PyScheduler>("Scheduler"),
    cls<core::WorkflowTemplate>("WorkflowTemplate"),
    later(K::Class, "CheckpointPolicy"),
    later(K::Class, "WorkflowCheckpoint"),
    later(K::Class, "InMemoryCheckpointStore"),
    later(K::Class, "ExecutionStatus"),
    later(K::Class, "ExecutionRecord"),
    later(K::Class, "ExecutionQuery"),
    later(K::Class, "InMemoryExecutionStore"),
    later(K::Class, "DeadLetterEntry"),
    later(K::Class, "InMemoryDlq"),
    cls<core::VersionKey>("VersionKey"),
    cls<core::VersionInfo>("VersionInfo"),
    cls<sched::PyVersionedWorkflowRegistry>("VersionedWorkflowRegistry"),
    later(K::Class, "RuntimeMetrics"),
    cls<sched::PyResourceRegistry>("ResourceRegistry"),
};

}  // namespace

int register_core_types(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
