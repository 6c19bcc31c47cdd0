// The Python class `OrchZarnEngine`: one governed task at a time per call for a role
// address, with a Python callable as the delegate and a budget in dollars. Built only by its
// static factory; `run_task` releases the interpreter lock for the whole run and may be
// called from several Python threads at once on one object.
//
// Thread safety: the PyClass definition and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/engine_setup/zarn_engine.hpp"

namespace verided::py::orchestration {

struct PyOrchZarnEngine {
  ::verided::pellix::agents::ZarnEngine engine;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchZarnEngine);
