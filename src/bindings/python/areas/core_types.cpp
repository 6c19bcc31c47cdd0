// The workflow-core and durability-store classes: schedules, templates, checkpoints, execution records and stores, dead letters, versioned workflows, runtime metrics and resources.
#include "bindings/python/frame/registration.hpp"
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

// The listed types come from several namespaces: some are native types bound directly, such as
// infra::WorkflowSchedule and workflow::VersionKey, others are wrappers whose names start with Py
// or end in Object. Both kinds are registered in the same way.
constexpr Provided kEntries[]{
    cls<infra::WorkflowSchedule>(),
    cls<sched::PyCronExpression>(),
    cls<sched::PyScheduler>(),
    cls<workflow::WorkflowTemplate>(),
    cls<stores::CheckpointPolicyObject>(),
    cls<stores::CheckpointObject>(),
    cls<stores::InMemoryCheckpointStoreObject>(),
    cls<stores::ExecutionStatusObject>(),
    cls<stores::ExecutionRecordObject>(),
    cls<stores::ExecutionQueryObject>(),
    cls<stores::InMemoryExecutionStoreObject>(),
    cls<stores::DeadLetterEntryObject>(),
    cls<stores::InMemoryDlqObject>(),
    cls<workflow::VersionKey>(),
    cls<workflow::VersionInfo>(),
    cls<sched::PyVersionedWorkflowRegistry>(),
    cls<stores::RuntimeMetricsObject>(),
    cls<sched::PyResourceRegistry>(),
};

}  // namespace

// The array converts to a span that carries its length, so an entry added above is picked up
// without a count to maintain here.
std::span<const Provided> core_types() { return kEntries; }

}  // namespace verided::py::areas
