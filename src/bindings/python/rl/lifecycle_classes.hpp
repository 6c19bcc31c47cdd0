// The Python classes of the bandit lifecycle (module path verided.rl): `RlLifecycleProtocol`,
// bound to the thread that made it, over one NativeRlLifecycle, and `PolicyArtifactRef`, a
// read-only view of one policy reference. Training and evaluation hold the interpreter lock
// throughout so that a callable environment can call back. Requires the interpreter lock.
#pragma once

#include <thread>

#include "bindings/python/frame/class_builder.hpp"
#include "rl/lifecycle_native.hpp"
#include "rl/policy_artifact.hpp"

namespace verided::py::rl {

struct PyRlLifecycleProtocol {
  verided::rl::NativeRlLifecycle lifecycle;
  std::thread::id creator = std::this_thread::get_id();
};

}  // namespace verided::py::rl

VERIDED_PY_CLASS(verided::rl::PolicyArtifactRef);
VERIDED_PY_CLASS(verided::py::rl::PyRlLifecycleProtocol);
