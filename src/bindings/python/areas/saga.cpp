// Infrastructure set-up, task queues and sagas.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"
#include "bindings/python/classes/infra/infra_classes.hpp"

namespace verided::py::areas {

namespace {

constexpr AreaEntry kEntries[]{
    cls<PySagaStepDef>("SagaStepDef"),
    cls<PySagaDefinition>("SagaDefinition"),
    cls<PySagaStepStatus>("SagaStepStatus"),
    cls<PySagaStepState>("SagaStepState"),
    cls<PySagaStatus>("SagaStatus"),
    cls<PySagaState>("SagaState"),
    cls<PyInMemorySagaStore>("InMemorySagaStore"),
    cls<PyIdempotencyKeyStrategy>("IdempotencyKeyStrategy"),
    cls<PyWorkflowTask>("WorkflowTask"),
    cls<PyTaskStatus>("TaskStatus"),
    cls<PyTaskInfo>("TaskInfo"),
    cls<PyInProcessTaskQueue>("InProcessTaskQueue"),
    cls<PyInfraLevel>("InfraLevel"),
    cls<PyShutdownToken>("ShutdownToken"),
    cls<PyEventLoopWatchdog>("EventLoopWatchdog"),
    cls<PyConfiguredInfra>("ConfiguredInfra"),
    fn<&configure_from_env_def>("configure_from_env"),
    fn<&configure_from_env_full_def>("configure_from_env_full"),
};

}  // namespace

int register_saga(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
