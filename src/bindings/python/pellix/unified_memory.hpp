// The value behind the Python class `UnifiedMemory`: a shared handle on the agent layer's
// unified memory (one of the session, shared or persistent tiers, chosen once by a factory)
// and the object's own runtime, on which every operation runs with the interpreter lock
// released. The memory handle may be shared with other objects (an interrupt's checkpoint
// writes into it), so it outlives this object while they hold it.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/agents/dx/unified_memory.hpp"

namespace verided::py::pellix {

struct PyUnifiedMemory {
  std::shared_ptr<::verided::pellix::agents::dx::UnifiedMemory> memory;
  GuardedRuntime runtime;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyUnifiedMemory);
