// `VrixPseudoAgent`: the human-authority runtime, the only entry point for human decisions
// into trust chains. Every method hands its decision to the protocol's pseudo-agent, which
// signs it with the operator's key; this class converts inputs and outputs only.
//
// Thread safety: requires the interpreter lock; the agent never changes.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vrix/pseudo_agent.hpp"

namespace verided::py::vrix {

struct PyPseudoAgent {
  ::verided::vrix::PseudoAgent agent;
};

}  // namespace verided::py::vrix

VERIDED_PY_CLASS(verided::py::vrix::PyPseudoAgent);
