// The Python class `OrchZarnEngineConfig`: the configuration of a governed task engine (model,
// budget in dollars, agent limit, auto-hold on HELD verdicts), a plain value.
//
// Thread safety: the PyClass definition and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/engine_setup/zarn_engine.hpp"

namespace verided::py::orchestration {

struct PyOrchZarnEngineConfig {
  ::verided::pellix::agents::OrchZarnEngineConfig config;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchZarnEngineConfig);
