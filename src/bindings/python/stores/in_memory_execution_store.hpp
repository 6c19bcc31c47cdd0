// The Python class InMemoryExecutionStore: a bounded execution store of its own (10,000
// records, the earliest started evicted first) in process memory, whose operations run on
// the core binding area's shared runtime.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/stores/execution_store.hpp"

namespace verided::py::stores {

struct InMemoryExecutionStoreObject {
  std::shared_ptr<infra::InMemoryExecutionStore> store;
};

}  // namespace verided::py::stores

VERIDED_PY_CLASS(verided::py::stores::InMemoryExecutionStoreObject);
