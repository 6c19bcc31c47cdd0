// LinearRegression, RidgeClassifier and LogisticRegression: the library's estimators of the
// same names on the shared estimator form (EstimatorState, shared fit and predict bodies).
#pragma once

#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

struct LinearRegressionTag {
  static constexpr const char* kName = "LinearRegression";
  static constexpr bool kRegressor = true;
};
struct RidgeClassifierTag {
  static constexpr const char* kName = "RidgeClassifier";
  static constexpr bool kRegressor = false;
};
struct LogisticRegressionTag {
  static constexpr const char* kName = "LogisticRegression";
  static constexpr bool kRegressor = false;
};

using PyLinearRegression = EstimatorObject<LinearRegressionTag>;
using PyRidgeClassifier = EstimatorObject<RidgeClassifierTag>;
using PyLogisticRegression = EstimatorObject<LogisticRegressionTag>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyLinearRegression);
VERIDED_PY_CLASS(verided::py::ml::PyRidgeClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyLogisticRegression);
