// IsotonicRegression and LabelPropagation (estimator classes of the EstimatorState kind) and
// OneVsOneClassifier, which keeps the wrapped estimator's configuration outside the lock and
// its pair models in a FittedSlot.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/misc/multiclass.hpp"

namespace verided::py::ml {

struct IsotonicRegressionTag : RegressorTag<"IsotonicRegression">, SingleFeature {
  static constexpr bool kSampleWeight = true;
  // get_params shows out_of_bounds, which the library map leaves out.
  static void add_unmapped_params(const lib::Estimator& estimator, lib::ParamMap& params);
};
using PyIsotonicRegression = EstimatorObject<IsotonicRegressionTag>;
struct LabelPropagationTag : ClassifierTag<"LabelPropagation">, UnlabelledMarked {};
using PyLabelPropagation = EstimatorObject<LabelPropagationTag>;

struct PyOneVsOneClassifier {
  WrappedEstimator base;
  LabelledSlot<::verided::ml::misc::FittedOneVsOneClassifier> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyIsotonicRegression);
VERIDED_PY_CLASS(verided::py::ml::PyLabelPropagation);
VERIDED_PY_CLASS(verided::py::ml::PyOneVsOneClassifier);
