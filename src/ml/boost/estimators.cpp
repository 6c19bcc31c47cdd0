/*
 * Translates between the boosting configurations and their parameter maps, and lists the models
 * offered for registration. The key helpers are templates over the configuration type, so one pair
 * serves several models, and the DART traits reuse the stage pair on their nested base
 * configuration. The instantiations at the end come after these definitions because they need the
 * bodies.
 */
#include "ml/boost/estimators.hpp"

#include <array>

#include "ml/core/configured_estimator_defs.hpp"

namespace verided::ml::boost {

template <class Config>
ParamMap StageKeys::params(const Config& c) {
  return {{"learning_rate", c.learning_rate},
          {"max_depth", c.max_depth},
          {"n_estimators", c.n_estimators}};
}

// The stage count, the shrinkage and the tree depth.
template <class Config>
Result<void, MlError> StageKeys::apply(Config& c, const ParamMap& map) {
  // Reads run in sequence and the first failure is returned at once, so c may by then hold some of
  // the new values.
  if (auto ok = core::read_param(map, "n_estimators", c.n_estimators); !ok) return ok;
  if (auto ok = core::read_param(map, "learning_rate", c.learning_rate); !ok) return ok;
  return core::read_param(map, "max_depth", c.max_depth);
}

template <class Config>
ParamMap HistKeys::params(const Config& c) {
  return {{"learning_rate", c.learning_rate},
          {"max_bins", c.max_bins},
          {"max_iter", c.max_iter}};
}

template <class Config>
Result<void, MlError> HistKeys::apply(Config& c, const ParamMap& map) {
  if (auto ok = core::read_param(map, "learning_rate", c.learning_rate); !ok) return ok;
  if (auto ok = core::read_param(map, "max_bins", c.max_bins); !ok) return ok;
  return core::read_param(map, "max_iter", c.max_iter);
}

ParamMap DartRegressorTraits::params(const Config& c) {
  ParamMap map = StageKeys::params(c.base);
  // emplace leaves an existing key alone, so a key added here must differ from the stage keys.
  // Besides the two dropout settings, the seed is exposed as well, taken from the base
  // configuration.
  map.emplace("drop_rate", c.drop_rate);
  map.emplace("skip_drop", c.skip_drop);
  map.emplace("random_state", core::optional_param(c.base.random_state));
  return map;
}

Result<void, MlError> DartRegressorTraits::apply(Config& c, const ParamMap& map) {
  if (auto ok = StageKeys::apply(c.base, map); !ok) return ok;
  if (auto ok = core::read_param(map, "drop_rate", c.drop_rate); !ok) return ok;
  if (auto ok = core::read_param(map, "random_state", c.base.random_state); !ok) return ok;
  return core::read_param(map, "skip_drop", c.skip_drop);
}

std::span<const core::EstimatorRegistration> registrations() {
  // Static storage keeps the returned span valid after the call.
  static constexpr std::array<core::EstimatorRegistration, 3> kRegistrations = {
      core::registration_of<GradientBoostingClassifier>(
          &core::params_of_default<GradientBoostingClassifier>),
      core::registration_of<HistGradientBoostingRegressor>(
          &core::params_of_default<HistGradientBoostingRegressor>),
      core::registration_of<HistGradientBoostingClassifier>(
          &core::params_of_default<HistGradientBoostingClassifier>),
  };
  return kRegistrations;
}

}  // namespace verided::ml::boost

namespace verided::ml::core {
// These match the extern template declarations in the header, which stop other sources from
// instantiating the classes implicitly; a new model needs a line in both places.
template class ConfiguredEstimator<boost::GradientBoostingRegressorTraits>;
template class ConfiguredEstimator<boost::DartRegressorTraits>;
template class ConfiguredEstimator<boost::GradientBoostingClassifierTraits>;
template class ConfiguredEstimator<boost::HistGradientBoostingRegressorTraits>;
template class ConfiguredEstimator<boost::HistGradientBoostingClassifierTraits>;
}  // namespace verided::ml::core
