// What this topic provides to the module: the durability stores: checkpoints, execution
// records, dead letters and runtime metrics, in memory and in SQL. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/stores/checkpoint_classes.hpp"
#include "bindings/python/stores/dead_letter_classes.hpp"
#include "bindings/python/stores/execution_classes.hpp"
#include "bindings/python/stores/in_memory_checkpoint_store.hpp"
#include "bindings/python/stores/in_memory_execution_store.hpp"
#include "bindings/python/stores/runtime_metrics_class.hpp"
#include "bindings/python/stores/sql_store_classes.hpp"

namespace verided::py::stores {

namespace {

constexpr Provided kEntries[]{
    cls<CheckpointPolicyObject>(),
    cls<CheckpointObject>(),
    cls<InMemoryCheckpointStoreObject>(),
    cls<ExecutionStatusObject>(),
    cls<ExecutionRecordObject>(),
    cls<ExecutionQueryObject>(),
    cls<InMemoryExecutionStoreObject>(),
    cls<DeadLetterEntryObject>(),
    cls<InMemoryDlqObject>(),
    cls<RuntimeMetricsObject>(),
    cls<SqliteCheckpointStoreObject>(),
    cls<PostgresCheckpointStoreObject>(),
    cls<PostgresExecutionStoreObject>(),
    cls<PostgresDlqObject>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::stores
