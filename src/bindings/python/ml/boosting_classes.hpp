// GradientBoostingClassifier, GradientBoostingRegressor, HistGradientBoostingRegressor and
// HistGradientBoostingClassifier: boxed boosting estimators on the shared estimator form.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

// A named struct is needed to join the estimator tag with MissingAsNan. The two plain gradient
// boosting classes use their tag directly and so do not carry MissingAsNan.
struct HistGradientBoostingRegressorTag : RegressorTag<"HistGradientBoostingRegressor">, MissingAsNan {};
// Separate from the regressor's tag, since each distinct tag makes EstimatorObject a distinct C++
// type.
struct HistGradientBoostingClassifierTag : ClassifierTag<"HistGradientBoostingClassifier">, MissingAsNan {};
using PyGradientBoostingClassifier = EstimatorObject<ClassifierTag<"GradientBoostingClassifier">>;
using PyGradientBoostingRegressor = EstimatorObject<RegressorTag<"GradientBoostingRegressor">>;
using PyHistGradientBoostingRegressor = EstimatorObject<HistGradientBoostingRegressorTag>;
using PyHistGradientBoostingClassifier = EstimatorObject<HistGradientBoostingClassifierTag>;

}  // namespace verided::py::ml

// Stands outside the namespace, with the class name in full. Each of the four classes has its
// PyClass define() in boosting_classes.cpp.
VERIDED_PY_CLASS(verided::py::ml::PyGradientBoostingClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyGradientBoostingRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyHistGradientBoostingRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyHistGradientBoostingClassifier);
