// LinearRegression, RidgeClassifier and LogisticRegression: the library's estimators of the
// same names on the shared estimator form (EstimatorState, shared fit and predict bodies).
#pragma once

#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

struct LinearRegressionTag : RegressorTag<"LinearRegression">, ScoreNamesClass {};

using PyLinearRegression = EstimatorObject<LinearRegressionTag>;
using PyRidgeClassifier = EstimatorObject<ClassifierTag<"RidgeClassifier">>;
using PyLogisticRegression = EstimatorObject<ClassifierTag<"LogisticRegression">>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyLinearRegression);
VERIDED_PY_CLASS(verided::py::ml::PyRidgeClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyLogisticRegression);
