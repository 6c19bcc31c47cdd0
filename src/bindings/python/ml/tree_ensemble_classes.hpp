// BaggingRegressor, BaggingClassifier, AdaBoostRegressor, AdaBoostClassifier and
// ExtraTreesRegressor: estimator classes of the EstimatorState kind over the library's tree
// ensembles.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"

namespace verided::py::ml {

#define VERIDED_ML_ENSEMBLE_TAG(Name, Regressor)  \
  struct Name##Tag {                              \
    static constexpr const char* kName = #Name;   \
    static constexpr bool kRegressor = Regressor; \
  };                                              \
  using Py##Name = EstimatorObject<Name##Tag>;

VERIDED_ML_ENSEMBLE_TAG(BaggingRegressor, true)
VERIDED_ML_ENSEMBLE_TAG(BaggingClassifier, false)
VERIDED_ML_ENSEMBLE_TAG(AdaBoostRegressor, true)
VERIDED_ML_ENSEMBLE_TAG(AdaBoostClassifier, false)
VERIDED_ML_ENSEMBLE_TAG(ExtraTreesRegressor, true)

#undef VERIDED_ML_ENSEMBLE_TAG

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyBaggingRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyBaggingClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyAdaBoostRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyAdaBoostClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyExtraTreesRegressor);
