// Ridge, RidgeCV and Lasso: penalised least squares on the shared estimator form.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

using PyRidge = EstimatorObject<RegressorTag<"Ridge">>;
using PyRidgeCV = EstimatorObject<RegressorTag<"RidgeCV">>;
using PyLasso = EstimatorObject<RegressorTag<"Lasso">>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyRidge);
VERIDED_PY_CLASS(verided::py::ml::PyRidgeCV);
VERIDED_PY_CLASS(verided::py::ml::PyLasso);
