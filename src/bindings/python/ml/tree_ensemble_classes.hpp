// BaggingRegressor, BaggingClassifier, AdaBoostRegressor, AdaBoostClassifier and
// ExtraTreesRegressor: estimator classes of the EstimatorState kind over the library's tree
// ensembles.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

using PyBaggingRegressor = EstimatorObject<RegressorTag<"BaggingRegressor">>;
using PyBaggingClassifier = EstimatorObject<ClassifierTag<"BaggingClassifier">>;
using PyAdaBoostRegressor = EstimatorObject<RegressorTag<"AdaBoostRegressor">>;
using PyAdaBoostClassifier = EstimatorObject<ClassifierTag<"AdaBoostClassifier">>;
using PyExtraTreesRegressor = EstimatorObject<RegressorTag<"ExtraTreesRegressor">>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyBaggingRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyBaggingClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyAdaBoostRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyAdaBoostClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyExtraTreesRegressor);
