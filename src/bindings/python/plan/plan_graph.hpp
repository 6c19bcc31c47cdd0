// The values behind the Python classes `AgentSpec`, `Plan`, `PlanNode`, `PlanEdge` and
// `PlanNodeOutput`. Each object owns its native record; values cross between objects by
// copy, so a node changed after it was added leaves the plan as it was.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/l3/agent_spec.hpp"
#include "pellix/l3/plan.hpp"

namespace verided::py::plan {

struct PyAgentSpec {
  ::verided::pellix::l3::AgentSpec spec;
};
struct PyPlan {
  ::verided::pellix::l3::Plan plan;
};
struct PyPlanNode {
  ::verided::pellix::l3::PlanNode node;
};
struct PyPlanEdge {
  ::verided::pellix::l3::PlanEdge edge;
};
struct PyPlanNodeOutput {
  ::verided::pellix::l3::PlanNodeOutput output;
};

}  // namespace verided::py::plan

VERIDED_PY_CLASS(verided::py::plan::PyAgentSpec);
VERIDED_PY_CLASS(verided::py::plan::PyPlan);
VERIDED_PY_CLASS(verided::py::plan::PyPlanNode);
VERIDED_PY_CLASS(verided::py::plan::PyPlanEdge);
VERIDED_PY_CLASS(verided::py::plan::PyPlanNodeOutput);
