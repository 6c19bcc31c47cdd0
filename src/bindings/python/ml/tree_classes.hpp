// DecisionTreeRegressor, DecisionTreeClassifier and RandomForestRegressor (a boxed library
// estimator, the shared estimator form), and RandomForestClassifier and ExtraTreesClassifier
// (their own configuration read without the lock and their own fitted ensemble in a
// FittedSlot).
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/random_forest.hpp"

namespace verided::py::ml {

struct DecisionTreeRegressorTag {
  static constexpr const char* kName = "DecisionTreeRegressor";
  static constexpr bool kMissingAsNan = true;  // NaN rows take their own side of every split
  static constexpr bool kRegressor = true;
};
struct DecisionTreeClassifierTag {
  static constexpr const char* kName = "DecisionTreeClassifier";
  static constexpr bool kMissingAsNan = true;  // NaN rows take their own side of every split
  static constexpr bool kRegressor = false;
};
struct RandomForestRegressorTag {
  static constexpr const char* kName = "RandomForestRegressor";
  static constexpr bool kRegressor = true;
};
using PyDecisionTreeRegressor = EstimatorObject<DecisionTreeRegressorTag>;
using PyDecisionTreeClassifier = EstimatorObject<DecisionTreeClassifierTag>;
using PyRandomForestRegressor = EstimatorObject<RandomForestRegressorTag>;

struct PyRandomForestClassifier {
  ::verided::ml::ensemble::ForestConfig config;
  FittedSlot<::verided::ml::ensemble::FittedRandomForestClassifier> fitted;
};
struct PyExtraTreesClassifier {
  ::verided::ml::ensemble::ExtraTreesConfig config;
  FittedSlot<::verided::ml::ensemble::FittedExtraTreesClassifier> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyDecisionTreeRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyDecisionTreeClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyRandomForestRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyRandomForestClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyExtraTreesClassifier);
