// Infrastructure set-up, task queues and sagas.
#include "bindings/python/areas/area.hpp"
#include "bindings/python/areas/areas.hpp"

namespace verided::py::areas {

namespace {

using K = EntryKind;

constexpr AreaEntry kEntries[]{
    later(K::Class, "SagaStepDef"),
    later(K::Class, "SagaDefinition"),
    later(K::Class, "SagaStepStatus"),
    later(K::Class, "SagaStepState"),
    later(K::Class, "SagaStatus"),
    later(K::Class, "SagaState"),
    later(K::Class, "InMemorySagaStore"),
    later(K::Class, "IdempotencyKeyStrategy"),
    later(K::Class, "WorkflowTask"),
    later(K::Class, "TaskStatus"),
    later(K::Class, "TaskInfo"),
    later(K::Class, "InProcessTaskQueue"),
    later(K::Class, "InfraLevel"),
    later(K::Class, "ShutdownToken"),
    later(K::Class, "EventLoopWatchdog"),
    later(K::Class, "ConfiguredInfra"),
    later(K::Function, "configure_from_env"),
    later(K::Function, "configure_from_env_full"),
};

}  // namespace

int register_saga(PyObject* module) { return run_area(module, kEntries); }

}  // namespace verided::py::areas
