// The Python classes of agent lifecycles and cascades: `OrchLifecycleState`,
// `OrchAgentRecord`, `OrchAgentLifecycleManager`, `OrchCascadeTrigger`, `OrchCascadeEvent`
// and `OrchCascadeManager`. The managers hold shared handles to their engine components
// (shared with governance hooks and cascade managers); states, triggers, records and events
// are values copied in and out.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock; the
// components lock on their own, and no component lock is held while Python objects are made.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/decisions/orchestration_decision.hpp"
#include "pellix/agents/governance/agent_lifecycle.hpp"
#include "pellix/agents/governance/cascade_manager.hpp"

namespace verided::py::orchestration {

struct PyOrchLifecycleState {
  ::verided::pellix::agents::LifecycleState state;
};

struct PyOrchAgentRecord {
  ::verided::pellix::agents::AgentRecord record;
};

struct PyOrchAgentLifecycleManager {
  std::shared_ptr<::verided::pellix::agents::AgentLifecycleManager> manager;
};

struct PyOrchCascadeTrigger {
  ::verided::pellix::agents::CascadeTrigger trigger;
};

struct PyOrchCascadeEvent {
  ::verided::pellix::agents::CascadeEvent event;
};

struct PyOrchCascadeManager {
  std::shared_ptr<::verided::pellix::agents::CascadeManager> cascade;
  std::shared_ptr<::verided::pellix::agents::AgentLifecycleManager> lifecycle;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchLifecycleState);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAgentRecord);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchAgentLifecycleManager);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchCascadeTrigger);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchCascadeEvent);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchCascadeManager);
