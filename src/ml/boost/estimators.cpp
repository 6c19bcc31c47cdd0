#include "ml/boost/estimators.hpp"

#include <array>

namespace verided::ml::boost {

namespace detail {

namespace {

// The keys the classic models share: the stage count, the shrinkage and the tree depth.
template <class Config>
Result<void, MlError> apply_stage_keys(Config& c, const ParamMap& map) {
  if (auto ok = core::read_param(map, "n_estimators", c.n_estimators); !ok) return ok;
  if (auto ok = core::read_param(map, "learning_rate", c.learning_rate); !ok) return ok;
  return core::read_param(map, "max_depth", c.max_depth);
}

template <class Config>
ParamMap stage_keys(const Config& c) {
  return {{"learning_rate", c.learning_rate},
          {"max_depth", c.max_depth},
          {"n_estimators", c.n_estimators}};
}

template <class Config>
Result<void, MlError> apply_hist_keys(Config& c, const ParamMap& map) {
  if (auto ok = core::read_param(map, "learning_rate", c.learning_rate); !ok) return ok;
  if (auto ok = core::read_param(map, "max_bins", c.max_bins); !ok) return ok;
  return core::read_param(map, "max_iter", c.max_iter);
}

template <class Config>
ParamMap hist_keys(const Config& c) {
  return {{"learning_rate", c.learning_rate},
          {"max_bins", c.max_bins},
          {"max_iter", c.max_iter}};
}

template <class Traits>
ParamMap default_params_of() {
  return Traits::params(typename Traits::Config{});
}

template <class Traits>
constexpr core::EstimatorRegistration registration() {
  return {Traits::kName, &core::registry_factory<BoostEstimator<Traits>>,
          &default_params_of<Traits>, Traits::kKind};
}

}  // namespace

ParamMap GradientBoostingRegressorTraits::params(const Config& c) { return stage_keys(c); }
Result<void, MlError> GradientBoostingRegressorTraits::apply(Config& c, const ParamMap& map) {
  return apply_stage_keys(c, map);
}

ParamMap DartRegressorTraits::params(const Config& c) {
  ParamMap map = stage_keys(c.base);
  map.emplace("drop_rate", c.drop_rate);
  map.emplace("skip_drop", c.skip_drop);
  return map;
}
Result<void, MlError> DartRegressorTraits::apply(Config& c, const ParamMap& map) {
  if (auto ok = apply_stage_keys(c.base, map); !ok) return ok;
  if (auto ok = core::read_param(map, "drop_rate", c.drop_rate); !ok) return ok;
  return core::read_param(map, "skip_drop", c.skip_drop);
}

ParamMap GradientBoostingClassifierTraits::params(const Config& c) { return stage_keys(c); }
Result<void, MlError> GradientBoostingClassifierTraits::apply(Config& c, const ParamMap& map) {
  return apply_stage_keys(c, map);
}

ParamMap HistGradientBoostingRegressorTraits::params(const Config& c) { return hist_keys(c); }
Result<void, MlError> HistGradientBoostingRegressorTraits::apply(Config& c, const ParamMap& map) {
  return apply_hist_keys(c, map);
}

ParamMap HistGradientBoostingClassifierTraits::params(const Config& c) { return hist_keys(c); }
Result<void, MlError> HistGradientBoostingClassifierTraits::apply(Config& c,
                                                                  const ParamMap& map) {
  return apply_hist_keys(c, map);
}

}  // namespace detail

std::span<const core::EstimatorRegistration> registrations() {
  static constexpr std::array<core::EstimatorRegistration, 3> kRegistrations = {
      detail::registration<detail::GradientBoostingClassifierTraits>(),
      detail::registration<detail::HistGradientBoostingRegressorTraits>(),
      detail::registration<detail::HistGradientBoostingClassifierTraits>(),
  };
  return kRegistrations;
}

}  // namespace verided::ml::boost
