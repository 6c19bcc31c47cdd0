// The workflow-core and durability-store classes: schedules, templates, checkpoints, execution records and stores, dead letters, versioned workflows, runtime metrics and resources.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "WorkflowSchedule"),
    later(K::Class, "CronExpression"),
    later(K::Class, "Scheduler"),
    later(K::Class, "WorkflowTemplate"),
    later(K::Class, "CheckpointPolicy"),
    later(K::Class, "WorkflowCheckpoint"),
    later(K::Class, "InMemoryCheckpointStore"),
    later(K::Class, "ExecutionStatus"),
    later(K::Class, "ExecutionRecord"),
    later(K::Class, "ExecutionQuery"),
    later(K::Class, "InMemoryExecutionStore"),
    later(K::Class, "DeadLetterEntry"),
    later(K::Class, "InMemoryDlq"),
    later(K::Class, "VersionKey"),
    later(K::Class, "VersionInfo"),
    later(K::Class, "VersionedWorkflowRegistry"),
    later(K::Class, "RuntimeMetrics"),
    later(K::Class, "ResourceRegistry"),
};

}  // namespace

int register_core_types(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
