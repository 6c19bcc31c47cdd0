// The value behind the Python class `AgentInterrupt`: the agent layer's interrupt, whose
// copies share one state, so the object holds it directly. No method needs the object
// mutably and none releases the interpreter lock: checkpoint writes run on threads of
// their own that never need it.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/dx/interrupt.hpp"

namespace verided::py::pellix {

struct PyAgentInterrupt {
  ::verided::pellix::agents::dx::AgentInterrupt interrupt;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyAgentInterrupt);
