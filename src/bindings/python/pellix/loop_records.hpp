// The values behind the Python classes `Decision`, `Observation`, `AgentResult`,
// `ToolCallRecord` and `ToolAccess`: the loop's records, held whole and never changed.
// `AgentResult` and `ToolCallRecord` have no constructor; they are made from native
// records only.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agent/loop_records.hpp"
#include "pellix/agents/agent_engine/agent_records.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::py::pellix {

struct PyDecision {
  ::verided::pellix::agent::Decision decision;
};
struct PyObservation {
  ::verided::pellix::agent::Observation observation;
};
struct PyAgentResult {
  ::verided::pellix::agents::AgentResult result;
};
struct PyToolCallRecord {
  ::verided::pellix::llm::ToolCallRecord record;
};
struct PyToolAccess {
  ::verided::pellix::agent::ToolAccess access;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyDecision);
VERIDED_PY_CLASS(verided::py::pellix::PyObservation);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentResult);
VERIDED_PY_CLASS(verided::py::pellix::PyToolCallRecord);
VERIDED_PY_CLASS(verided::py::pellix::PyToolAccess);
