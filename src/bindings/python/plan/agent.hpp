// The values behind the Python classes `AgentInstance`, `AgentState` and
// `ResourceSnapshot`. An instance moves through its lifecycle only along the native
// transition rule; states and snapshots never change once made.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/l3/agent_spec.hpp"
#include "pellix/l3/gradient.hpp"

namespace verided::py::plan {

struct PyAgentInstance {
  ::verided::pellix::l3::AgentInstance instance;
};
struct PyAgentState {
  ::verided::pellix::l3::AgentState state;
};
struct PyResourceSnapshot {
  ::verided::pellix::l3::ResourceSnapshot snapshot;
};

}  // namespace verided::py::plan

VERIDED_PY_CLASS(verided::py::plan::PyAgentInstance);
VERIDED_PY_CLASS(verided::py::plan::PyAgentState);
VERIDED_PY_CLASS(verided::py::plan::PyResourceSnapshot);
