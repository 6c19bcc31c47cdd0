// The values behind the Python classes `SupervisorAgent` and `RoutingStrategy`. A
// supervisor object keeps its configuration, the workers added so far (the same native
// workers their WorkerAgent objects hold) and a runtime of its own; each run builds a
// native supervisor over a snapshot of the workers with the object's own round-robin router,
// so the turn moves on from one run to the next.
// Adding a worker borrows the object exclusively, so it fails while a run is under way.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/agents/orchestration/supervisor.hpp"
#include "pellix/agents/orchestration/worker.hpp"
#include "pellix/executor/outbound_effect.hpp"

namespace verided::py::pellix {

struct PySupervisorAgent {
  std::string name;
  std::string routing;
  std::vector<::verided::pellix::agents::orchestration::WorkerHandle> workers;
  // Shared by every run of this supervisor: its counter is the rotation.
  std::shared_ptr<const ::verided::pellix::agents::orchestration::RoundRobin> router;
  GuardedRuntime runtime;
  ::verided::pellix::executor::InterceptorHandle governance;
  std::uint32_t max_delegation_depth = 3;
};

struct PyRoutingStrategy {
  std::string strategy;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PySupervisorAgent);
VERIDED_PY_CLASS(verided::py::pellix::PyRoutingStrategy);
