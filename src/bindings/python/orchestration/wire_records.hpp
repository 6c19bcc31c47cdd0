// The orchestration faces of the think-act-observe-decide wire records: `OrchTaodResultWire`
// (one run's result) and `OrchCallerEventWire` (one streaming event). They hold the same
// records as the agent classes and write and read the same JSON; only their constructors,
// getters, texts and errors are their own.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agent/run_records.hpp"
#include "pellix/executor/caller_event.hpp"

namespace verided::py::orchestration {

struct PyOrchTaodResultWire {
  ::verided::pellix::agent::TaodResultWire record;
};

struct PyOrchCallerEventWire {
  ::verided::pellix::executor::CallerEventWire event;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchTaodResultWire);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchCallerEventWire);
