// OneVsRestClassifier (the wrapped estimator's configuration outside the lock, its per-class
// models in a FittedSlot) and CalibratedClassifierCV (a boxed library estimator on the
// shared estimator form).
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/misc/multiclass.hpp"

namespace verided::py::ml {

struct PyOneVsRestClassifier {
  WrappedEstimator base;
  LabelledSlot<::verided::ml::misc::FittedOneVsRestClassifier> fitted;
};

struct CalibratedClassifierCVTag : ClassifierTag<"CalibratedClassifierCV">, OwnOutputs {};
using PyCalibratedClassifierCV = EstimatorObject<CalibratedClassifierCVTag>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyOneVsRestClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyCalibratedClassifierCV);
