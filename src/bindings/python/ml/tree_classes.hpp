// DecisionTreeRegressor, DecisionTreeClassifier and RandomForestRegressor (a boxed library
// estimator, the shared estimator form), and RandomForestClassifier and ExtraTreesClassifier
// (their own configuration read without the lock and their own fitted ensemble in a
// FittedSlot).
#pragma once

#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/random_forest.hpp"

namespace verided::py::ml {

struct DecisionTreeRegressorTag : RegressorTag<"DecisionTreeRegressor">, MissingAsNan {};
struct DecisionTreeClassifierTag : ClassifierTag<"DecisionTreeClassifier">, MissingAsNan {};
// The forests' parameter maps also carry the out-of-bag flag, which the Python classes do
// not take: they show their constructor's keywords.
inline constexpr std::string_view kForestShownParams[] = {"n_estimators", "max_depth", "min_samples_split",
                                                          "random_state"};
struct RandomForestRegressorTag : RegressorTag<"RandomForestRegressor"> {
  static constexpr auto& kShownParams = kForestShownParams;
};
using PyDecisionTreeRegressor = EstimatorObject<DecisionTreeRegressorTag>;
using PyDecisionTreeClassifier = EstimatorObject<DecisionTreeClassifierTag>;
using PyRandomForestRegressor = EstimatorObject<RandomForestRegressorTag>;

struct PyRandomForestClassifier {
  ::verided::ml::ensemble::ForestConfig config;
  LabelledSlot<::verided::ml::ensemble::FittedRandomForestClassifier> fitted;
};
struct PyExtraTreesClassifier {
  ::verided::ml::ensemble::ExtraTreesConfig config;
  LabelledSlot<::verided::ml::ensemble::FittedExtraTreesClassifier> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyDecisionTreeRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyDecisionTreeClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyRandomForestRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyRandomForestClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyExtraTreesClassifier);
