// The workflow-core and durability-store classes: schedules, templates, checkpoints, execution records and stores, dead letters, versioned workflows, runtime metrics and resources.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/sched/sched_classes.hpp"
#include "bindings/python/classes/stores/checkpoint_classes.hpp"
#include "bindings/python/classes/stores/dead_letter_classes.hpp"
#include "bindings/python/classes/stores/execution_classes.hpp"
#include "bindings/python/classes/stores/in_memory_checkpoint_store.hpp"
#include "bindings/python/classes/stores/in_memory_execution_store.hpp"
#include "bindings/python/classes/stores/runtime_metrics_class.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    cls<infra::WorkflowSchedule>("WorkflowSchedule"),
    cls<sched::PyCronExpression>("CronExpression"),
    cls<sched::PyScheduler>("Scheduler"),
    cls<workflow::WorkflowTemplate>("WorkflowTemplate"),
    cls<stores::CheckpointPolicyObject>("CheckpointPolicy"),
    cls<stores::CheckpointObject>("WorkflowCheckpoint"),
    cls<stores::InMemoryCheckpointStoreObject>("InMemoryCheckpointStore"),
    cls<stores::ExecutionStatusObject>("ExecutionStatus"),
    cls<stores::ExecutionRecordObject>("ExecutionRecord"),
    cls<stores::ExecutionQueryObject>("ExecutionQuery"),
    cls<stores::InMemoryExecutionStoreObject>("InMemoryExecutionStore"),
    cls<stores::DeadLetterEntryObject>("DeadLetterEntry"),
    cls<stores::InMemoryDlqObject>("InMemoryDlq"),
    cls<workflow::VersionKey>("VersionKey"),
    cls<workflow::VersionInfo>("VersionInfo"),
    cls<sched::PyVersionedWorkflowRegistry>("VersionedWorkflowRegistry"),
    cls<stores::RuntimeMetricsObject>("RuntimeMetrics"),
    cls<sched::PyResourceRegistry>("ResourceRegistry"),
};

}  // namespace

int register_core_types(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
