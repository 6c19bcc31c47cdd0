/*
 * Gathers the ensemble estimators into one fixed table of registration entries and lends it out as
 * a read-only span, so a caller can walk the list without copying it.
 */
#include "ml/ensemble/registrations.hpp"

#include <array>

#include "ml/core/configured_estimator.hpp"
#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/isolation.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"

namespace verided::ml::ensemble {

std::span<const core::EstimatorRegistration> registrations() {
  // Static storage keeps the entries alive after the return, which the span needs because it owns
  // nothing. The size is written out, so adding an entry without raising 13 does not compile.
  static constexpr std::array<core::EstimatorRegistration, 13> kRegistrations = {
      core::registration_of<RandomForestRegressor>(),
      core::registration_of<ExtraTreesRegressor>(),
      core::registration_of<ExtraTreesClassifier>(),
      core::registration_of<AdaBoostRegressor>(),
      core::registration_of<AdaBoostClassifier>(),
      core::registration_of<BaggingRegressor>(),
      core::registration_of<BaggingClassifier>(),
      core::registration_of<VotingRegressor>(),
      core::registration_of<VotingClassifier>(),
      core::registration_of<StackingClassifier>(),
      core::registration_of<StackingRegressor>(),
      core::registration_of<RandomForestClassifier>(),
      core::registration_of<IsolationForest>(),
  };
  return kRegistrations;
}

}  // namespace verided::ml::ensemble
