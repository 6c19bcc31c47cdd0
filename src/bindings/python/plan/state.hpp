// The values behind the Python classes `PlanState` and `PlanEvent`: each object owns one
// copy of its native record and never changes it.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/l3/plan.hpp"
#include "pellix/l3/plan_event.hpp"

namespace verided::py::plan {

struct PyPlanState {
  ::verided::pellix::l3::PlanState state;
};

struct PyPlanEvent {
  ::verided::pellix::l3::PlanEvent event;
};

// The ValueError of a JSON reader failure: its message with the position when known.
ErrorValue read_error(const core::json::Error& error);

}  // namespace verided::py::plan

VERIDED_PY_CLASS(verided::py::plan::PyPlanState);
VERIDED_PY_CLASS(verided::py::plan::PyPlanEvent);
