// The values behind the eight vocabulary classes of the agent layer: `LlmProvider`,
// `MessageRole`, `FinishReason`, `MemoryConfigKind`, `AgentNextStep`, `ExecutionMode`,
// `ProviderCapability` and `AgentPosture`. Each holds one member, fixed when it is made
// from its text; the members compare with a str by their canonical text (postures by
// level with each other).
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <cstdint>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/llm/chat_records.hpp"

namespace verided::py::pellix {

struct PyLlmProvider {
  ::verided::pellix::llm::LlmProvider provider;
};
struct PyMessageRole {
  std::uint8_t code;  // system, user, assistant, tool
};
struct PyFinishReason {
  std::uint8_t code;  // continue, stop, tool_call, max_iterations
};
struct PyMemoryConfigKind {
  std::uint8_t code;  // none, session
};
struct PyAgentNextStep {
  std::uint8_t code;  // continue, done, escalate
};
struct PyExecutionMode {
  std::uint8_t code;  // autonomous, single_shot
};
struct PyProviderCapability {
  std::string capability;
};
struct PyAgentPosture {
  std::uint8_t level;  // 1 to 5
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyLlmProvider);
VERIDED_PY_CLASS(verided::py::pellix::PyMessageRole);
VERIDED_PY_CLASS(verided::py::pellix::PyFinishReason);
VERIDED_PY_CLASS(verided::py::pellix::PyMemoryConfigKind);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentNextStep);
VERIDED_PY_CLASS(verided::py::pellix::PyExecutionMode);
VERIDED_PY_CLASS(verided::py::pellix::PyProviderCapability);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentPosture);
