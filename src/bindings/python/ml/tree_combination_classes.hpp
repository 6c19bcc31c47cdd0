// The stacking and voting classes over lists of decision-tree settings. The regressors are
// estimator classes of the EstimatorState kind; the classifiers keep their configuration
// outside the lock and their fitted model in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"

namespace verided::py::ml {

using PyStackingRegressor = EstimatorObject<RegressorTag<"StackingRegressor">>;
using PyVotingRegressor = EstimatorObject<RegressorTag<"VotingRegressor">>;

struct PyStackingClassifier {
  ::verided::ml::ensemble::StackingConfig config;
  LabelledSlot<::verided::ml::ensemble::FittedStackingClassifier> fitted;
};
struct PyVotingClassifier {
  ::verided::ml::ensemble::VotingConfig config;
  LabelledSlot<::verided::ml::ensemble::FittedVotingClassifier> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyStackingRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyStackingClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyVotingRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyVotingClassifier);
