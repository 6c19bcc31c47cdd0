// The Python classes of the governed supervisor: `OrchGovernedSupervisor` (the engine
// supervisor with its own ten components, plus the optional outbound governance pair),
// `OrchSupervisorConfig`, `OrchSupervisorResult` and `OrchGovernanceSnapshot`.
//
// `run` borrows the supervisor shared and releases the interpreter lock for the whole run;
// runs of one supervisor take turns inside the engine (each resets the shared budget
// account). The `with_` methods borrow it exclusively.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "governance/engine.hpp"
#include "pellix/agents/monitor/governed_supervisor.hpp"
#include "pellix/agents/records/governance_snapshot.hpp"

namespace verided::py::orchestration {

struct PyOrchGovernedSupervisor {
  std::shared_ptr<::verided::pellix::agents::GovernedSupervisor> supervisor;
  // The outbound governance pair, set together by with_outbound_governance.
  std::shared_ptr<governance::GovernanceEngine> engine;
  std::optional<std::string> role_address;
};

struct PyOrchSupervisorConfig {
  ::verided::pellix::agents::SupervisorConfig config;
};

struct PyOrchSupervisorResult {
  std::string output;  // JSON text
  ::verided::pellix::agents::SupervisorResult counters;
};

struct PyOrchGovernanceSnapshot {
  ::verided::pellix::agents::GovernanceSnapshot snapshot;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchGovernedSupervisor);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchSupervisorConfig);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchSupervisorResult);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchGovernanceSnapshot);
