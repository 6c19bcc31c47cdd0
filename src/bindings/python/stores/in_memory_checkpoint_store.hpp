// The Python class InMemoryCheckpointStore: a checkpoint store of its own in process
// memory, whose operations run on the core binding area's shared runtime.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "infra/stores/checkpoint_store.hpp"

namespace verided::py::stores {

struct InMemoryCheckpointStoreObject {
  std::shared_ptr<infra::InMemoryCheckpointStore> store;
};

}  // namespace verided::py::stores

VERIDED_PY_CLASS(verided::py::stores::InMemoryCheckpointStoreObject);
