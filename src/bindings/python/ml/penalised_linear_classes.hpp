// Ridge, RidgeCV and Lasso: penalised least squares on the shared estimator form.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

struct RidgeTag {
  static constexpr const char* kName = "Ridge";
  static constexpr bool kRegressor = true;
};
struct RidgeCVTag {
  static constexpr const char* kName = "RidgeCV";
  static constexpr bool kRegressor = true;
};
struct LassoTag {
  static constexpr const char* kName = "Lasso";
  static constexpr bool kRegressor = true;
};
using PyRidge = EstimatorObject<RidgeTag>;
using PyRidgeCV = EstimatorObject<RidgeCVTag>;
using PyLasso = EstimatorObject<LassoTag>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyRidge);
VERIDED_PY_CLASS(verided::py::ml::PyRidgeCV);
VERIDED_PY_CLASS(verided::py::ml::PyLasso);
