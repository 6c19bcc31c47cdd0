// GradientBoostingClassifier, GradientBoostingRegressor, HistGradientBoostingRegressor and
// HistGradientBoostingClassifier: boxed boosting estimators on the shared estimator form.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

struct GradientBoostingClassifierTag {
  static constexpr const char* kName = "GradientBoostingClassifier";
  static constexpr bool kRegressor = false;
};
struct GradientBoostingRegressorTag {
  static constexpr const char* kName = "GradientBoostingRegressor";
  static constexpr bool kRegressor = true;
};
struct HistGradientBoostingRegressorTag {
  static constexpr const char* kName = "HistGradientBoostingRegressor";
  static constexpr bool kMissingAsNan = true;  // NaN rows take their own side of every split
  static constexpr bool kRegressor = true;
};
struct HistGradientBoostingClassifierTag {
  static constexpr const char* kName = "HistGradientBoostingClassifier";
  static constexpr bool kMissingAsNan = true;  // NaN rows take their own side of every split
  static constexpr bool kRegressor = false;
};
using PyGradientBoostingClassifier = EstimatorObject<GradientBoostingClassifierTag>;
using PyGradientBoostingRegressor = EstimatorObject<GradientBoostingRegressorTag>;
using PyHistGradientBoostingRegressor = EstimatorObject<HistGradientBoostingRegressorTag>;
using PyHistGradientBoostingClassifier = EstimatorObject<HistGradientBoostingClassifierTag>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyGradientBoostingClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyGradientBoostingRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyHistGradientBoostingRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyHistGradientBoostingClassifier);
