// The values behind the Python classes `SessionMemory`, `SharedMemory` and
// `PersistentMemory`: a shared handle on the agent layer's memory of that kind and the
// object's own runtime. Every call borrows
// the object shared and runs one memory operation with the interpreter lock released.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <memory>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/memory/persistent.hpp"
#include "pellix/memory/session.hpp"
#include "pellix/memory/shared.hpp"

namespace verided::py::pellix {

struct PySessionMemory {
  std::shared_ptr<::verided::pellix::memory::SessionMemory> memory;
  GuardedRuntime runtime;
};

struct PySharedMemory {
  std::shared_ptr<::verided::pellix::memory::SharedMemory> memory;
  GuardedRuntime runtime;
};

// `path` as given and `format` lower-cased ("json" or "sqlite"), for the repr.
struct PyPersistentMemory {
  std::shared_ptr<::verided::pellix::memory::PersistentMemory> memory;
  GuardedRuntime runtime;
  std::string path;
  std::string format;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PySessionMemory);
VERIDED_PY_CLASS(verided::py::pellix::PySharedMemory);
VERIDED_PY_CLASS(verided::py::pellix::PyPersistentMemory);
