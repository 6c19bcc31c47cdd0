// The ensemble estimators' entries for the estimator catalogue.
#pragma once

#include <span>

#include "ml/core/registry.hpp"

namespace verided::ml::ensemble {

// In registration order: RandomForestRegressor, ExtraTreesRegressor, ExtraTreesClassifier,
// AdaBoostRegressor, AdaBoostClassifier, BaggingRegressor, BaggingClassifier,
// VotingRegressor, VotingClassifier, StackingClassifier, StackingRegressor,
// RandomForestClassifier, IsolationForest.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::ensemble
