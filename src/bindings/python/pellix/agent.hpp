// The values behind the Python classes `AgentConfig` and `Agent`. An AgentConfig object
// holds one configuration record and never changes. An Agent object owns its agent, the
// shared client core the agent talks through and a runtime of its own; `run` borrows it
// shared (so runs may proceed on several threads at once) and `register_tool` exclusively.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "core/result.hpp"
#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/agents/agent_engine/agent_records.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::py::pellix {

struct PyAgentConfig {
  ::verided::pellix::agents::AgentConfig config;
};

struct PyAgent {
  // Shared with the runs in flight, which keep it alive past the object.
  std::shared_ptr<::verided::pellix::agents::Agent> agent;
  std::shared_ptr<const ::verided::pellix::llm::LlmClient> client;
  GuardedRuntime runtime;
  // Whether the object was built with its own (governance, role_address) pair; an
  // interceptor adopted from its client does not count.
  bool own_governance = false;
};

// A new concrete agent for a host that keeps its own: the Agent's configuration, client
// (shared), a new registry of its tools, structured output, interceptor and hooks, and a
// memory of its own; later changes to the Agent do not reach it. Fails only when the agent
// cannot be built from the configuration.
Result<std::shared_ptr<const ::verided::pellix::agents::Agent>, ::verided::pellix::agents::AgentError> clone_inner(
    const PyAgent& agent);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyAgentConfig);
VERIDED_PY_CLASS(verided::py::pellix::PyAgent);
