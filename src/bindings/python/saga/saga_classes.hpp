// The native values behind the saga classes: the step and saga definitions, step and saga
// statuses and states (records owned by value), and `InMemorySagaStore`, whose objects hold
// one shared handle to the core store, which outlives the Python object while an operation
// runs. The class definitions live in saga.cpp.
//
// Thread safety: requires the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/saga/saga_store.hpp"

namespace verided::py::saga {

struct PySagaStepDef {
  infra::SagaStepDef def;
};
struct PySagaDefinition {
  infra::SagaDefinition def;
};
struct PySagaStepStatus {
  infra::SagaStepStatus status;
};
struct PySagaStepState {
  infra::SagaStepState state;
};
struct PySagaStatus {
  infra::SagaStatus status;
};
struct PySagaState {
  infra::SagaState state;
};
struct PyInMemorySagaStore {
  std::shared_ptr<infra::SagaStore> store;
};

}  // namespace verided::py::saga

VERIDED_PY_CLASS(verided::py::saga::PySagaStepDef);
VERIDED_PY_CLASS(verided::py::saga::PySagaDefinition);
VERIDED_PY_CLASS(verided::py::saga::PySagaStepStatus);
VERIDED_PY_CLASS(verided::py::saga::PySagaStepState);
VERIDED_PY_CLASS(verided::py::saga::PySagaStatus);
VERIDED_PY_CLASS(verided::py::saga::PySagaState);
VERIDED_PY_CLASS(verided::py::saga::PyInMemorySagaStore);
