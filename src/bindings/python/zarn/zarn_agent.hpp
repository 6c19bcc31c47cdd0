// `ZarnRecorder` (the audit router and evidence sink a governed agent writes its decisions
// to, over one engine) and `ZarnGovernedAgent` (one role at one posture, checking each tool
// call against the engine). The agent shares the engine, router and sink with the objects
// it was built from; Python cannot reach them through it.
//
// Thread safety: requires the interpreter lock; the agent and recorder are thread-safe.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "zarn/governed_agent.hpp"

namespace verided::py::zarn {

struct PyRecorder {
  ::verided::zarn::GovernanceRecorder recorder;
};

struct PyGovernedAgent {
  std::shared_ptr<::verided::zarn::GovernedAgent> agent;
};

}  // namespace verided::py::zarn

VERIDED_PY_CLASS(verided::py::zarn::PyRecorder);
VERIDED_PY_CLASS(verided::py::zarn::PyGovernedAgent);
