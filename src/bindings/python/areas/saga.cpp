// Infrastructure set-up, task queues and sagas.
#include "bindings/python/frame/registration.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/infra/infra_classes.hpp"

namespace verided::py::areas {

namespace {

// The last two entries are functions. fn takes the address of a function that returns the method
// record, not the record itself, so the table can stay constexpr while the record is fetched at
// run time.
constexpr Provided kEntries[]{
    cls<PySagaStepDef>(),
    cls<PySagaDefinition>(),
    cls<PySagaStepStatus>(),
    cls<PySagaStepState>(),
    cls<PySagaStatus>(),
    cls<PySagaState>(),
    cls<PyInMemorySagaStore>(),
    cls<PyIdempotencyKeyStrategy>(),
    cls<PyWorkflowTask>(),
    cls<PyTaskStatus>(),
    cls<PyTaskInfo>(),
    cls<PyInProcessTaskQueue>(),
    cls<PyInfraLevel>(),
    cls<PyShutdownToken>(),
    cls<PyEventLoopWatchdog>(),
    cls<PyConfiguredInfra>(),
    fn<&configure_from_env_def>(),
    fn<&configure_from_env_full_def>(),
};

}  // namespace

std::span<const Provided> saga() { return kEntries; }

}  // namespace verided::py::areas
