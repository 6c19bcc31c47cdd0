// What this topic provides to the module: sagas and the in-memory saga store. The module's
// registration list gives the order.
#include "bindings/python/topics.hpp"

#include "bindings/python/saga/saga_classes.hpp"

namespace verided::py::saga {

namespace {

constexpr Provided kEntries[]{
    cls<PySagaStepDef>(),
    cls<PySagaDefinition>(),
    cls<PySagaStepStatus>(),
    cls<PySagaStepState>(),
    cls<PySagaStatus>(),
    cls<PySagaState>(),
    cls<PyInMemorySagaStore>(),
};

}  // namespace

std::span<const Provided> entries() { return kEntries; }

}  // namespace verided::py::saga
