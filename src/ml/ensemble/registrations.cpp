#include "ml/ensemble/registrations.hpp"

#include <array>

#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/isolation.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"

namespace verided::ml::ensemble {

namespace {

template <class Est>
core::EstimatorRegistration entry(EstimatorKind kind) {
  return {Est::kName, &core::registry_factory<Est>, &core::empty_default_params, kind};
}

}  // namespace

std::span<const core::EstimatorRegistration> registrations() {
  static const std::array<core::EstimatorRegistration, 13> kRegistrations = {
      entry<RandomForestRegressor>(EstimatorKind::Regressor),
      entry<ExtraTreesRegressor>(EstimatorKind::Regressor),
      entry<ExtraTreesClassifier>(EstimatorKind::Classifier),
      entry<AdaBoostRegressor>(EstimatorKind::Regressor),
      entry<AdaBoostClassifier>(EstimatorKind::Classifier),
      entry<BaggingRegressor>(EstimatorKind::Regressor),
      entry<BaggingClassifier>(EstimatorKind::Classifier),
      entry<VotingRegressor>(EstimatorKind::Regressor),
      entry<VotingClassifier>(EstimatorKind::Classifier),
      entry<StackingClassifier>(EstimatorKind::Classifier),
      entry<StackingRegressor>(EstimatorKind::Regressor),
      entry<RandomForestClassifier>(EstimatorKind::Classifier),
      entry<IsolationForest>(EstimatorKind::OutlierDetector),
  };
  return kRegistrations;
}

}  // namespace verided::ml::ensemble
