// The values behind the Python classes `AgentCheckpoint`, `InMemoryCheckpointStorage` and
// `FileCheckpointStorage`. A checkpoint object owns one record; its three free-form parts
// are replaced under an exclusive borrow. A storage object holds a shared handle to its
// store and its own runtime: every call borrows the object shared and
// runs one store operation with the interpreter lock released.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/checkpoint/agent_checkpoint.hpp"
#include "pellix/checkpoint/storage.hpp"

namespace verided::py::pellix {

struct PyAgentCheckpoint {
  ::verided::pellix::checkpoint::AgentCheckpoint record;
};

// Its store keeps the records in process memory; its calls run on its own runtime.
struct PyInMemoryCheckpointStorage {
  std::shared_ptr<::verided::pellix::checkpoint::InMemoryCheckpointStorage> store;
  GuardedRuntime runtime;
};

struct PyFileCheckpointStorage {
  std::shared_ptr<::verided::pellix::checkpoint::FileCheckpointStorage> store;
  GuardedRuntime runtime;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyAgentCheckpoint);
VERIDED_PY_CLASS(verided::py::pellix::PyInMemoryCheckpointStorage);
VERIDED_PY_CLASS(verided::py::pellix::PyFileCheckpointStorage);
