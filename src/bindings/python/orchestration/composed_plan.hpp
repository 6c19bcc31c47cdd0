// The Python classes of composed plans: `OrchComposedEdgeType`, `OrchComposedNode`,
// `OrchComposedEdge` and `OrchComposedPlan`, each holding its planning record by value, the
// plan with its JSON form.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/records/composed_plan.hpp"

namespace verided::py::orchestration {

struct PyOrchComposedEdgeType {
  ::verided::pellix::agents::ComposedEdgeType type = ::verided::pellix::agents::ComposedEdgeType::DataDependency;
};

struct PyOrchComposedNode {
  ::verided::pellix::agents::ComposedNode node;
};

struct PyOrchComposedEdge {
  ::verided::pellix::agents::ComposedEdge edge;
};

struct PyOrchComposedPlan {
  ::verided::pellix::agents::ComposedPlan plan;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchComposedEdgeType);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchComposedNode);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchComposedEdge);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchComposedPlan);
