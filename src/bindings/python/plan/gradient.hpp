// The values behind the Python classes `PlanGradient`, `DimensionGradient` and
// `GradientClassification`. Every PlanGradient object holds a gradient that passes
// validation: construction, from_json and set_dimension_threshold refuse anything else.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/l3/gradient.hpp"

namespace verided::py::plan {

struct PyPlanGradient {
  ::verided::pellix::l3::PlanGradient gradient;
};
struct PyDimensionGradient {
  ::verided::pellix::l3::DimensionGradient thresholds;
};
struct PyGradientClassification {
  ::verided::pellix::l3::GradientClassification classification;
};

}  // namespace verided::py::plan

VERIDED_PY_CLASS(verided::py::plan::PyPlanGradient);
VERIDED_PY_CLASS(verided::py::plan::PyDimensionGradient);
VERIDED_PY_CLASS(verided::py::plan::PyGradientClassification);
