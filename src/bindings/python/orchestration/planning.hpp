// The Python classes of agent design: `OrchSubtask` (one unit of a decomposed objective),
// `OrchSpawnPolicyConfig` (the thresholds of the spawn-or-inline rule),
// `OrchDesignedAgentSpec` (an agent specification with its JSON form) and
// `OrchCapabilityMatcher` (a fixed registry of agent capabilities with the exact lookup and
// the spawn rule). All are values fixed at construction.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/agent_engine/factory_run.hpp"
#include "pellix/agents/planning/designed_agent_spec.hpp"
#include "pellix/agents/planning/designer.hpp"
#include "pellix/agents/planning/subtask.hpp"

namespace verided::py::orchestration {

struct PyOrchSubtask {
  ::verided::pellix::agents::Subtask subtask;
};

struct PyOrchSpawnPolicyConfig {
  ::verided::pellix::agents::SpawnPolicyConfig config;
};

struct PyOrchDesignedAgentSpec {
  ::verided::pellix::agents::DesignedAgentSpec spec;
};

struct PyOrchCapabilityMatcher {
  ::verided::pellix::agents::CapabilityRegistry registry;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchSubtask);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchSpawnPolicyConfig);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchDesignedAgentSpec);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchCapabilityMatcher);
