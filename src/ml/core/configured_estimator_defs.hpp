// The member definitions of ConfiguredEstimator (configured_estimator.hpp), for the one
// source of each family that instantiates its estimators explicitly. Other sources include
// only configured_estimator.hpp and link against those instantiations.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "ml/core/configured_estimator.hpp"

namespace verided::ml::core {

namespace configured {

// A fit routine's result behind the FittedModel contract; a boxed one passes as it is. A
// model with a non-finite parameter is the fit's failure, never a model.
template <class Model>
Result<std::unique_ptr<FittedModel>, MlError> boxed(Result<Model, MlError> fitted) {
  if (!fitted) return unexpected(std::move(fitted.error()));
  std::unique_ptr<FittedModel> model;
  if constexpr (std::is_same_v<Model, std::unique_ptr<FittedModel>>)
    model = std::move(*fitted);
  else
    model = std::make_unique<Model>(std::move(*fitted));
  if (auto finite = model->check_fitted_values(); !finite) return unexpected(std::move(finite.error()));
  return model;
}

template <class Traits>
ParamMap keys_of(const typename Traits::Config& config) {
  if constexpr (requires { Traits::params(config); })
    return Traits::params(config);
  else
    return config.params();
}

template <class Traits>
Result<void, MlError> apply_keys(typename Traits::Config& config, const ParamMap& map) {
  if constexpr (requires { Traits::apply(config, map); })
    return Traits::apply(config, map);
  else
    return config.apply(map);
}

}  // namespace configured

template <class Traits>
Result<std::unique_ptr<FittedModel>, MlError> ConfiguredEstimator<Traits>::fit(
    MatrixView x, VectorView y, const FitOptions& options) const {
  if constexpr (FitsWithOptions<Traits>)
    return configured::boxed(Traits::fit(config_, x, y, options));
  else if constexpr (FitsOnTargets<Traits>)
    return configured::boxed(Traits::fit(config_, x, y));
  else
    return configured::boxed(Traits::fit(config_, x));
}

template <class Traits>
ParamMap ConfiguredEstimator<Traits>::params() const {
  return configured::keys_of<Traits>(config_);
}

template <class Traits>
Result<std::unique_ptr<Estimator>, MlError> ConfiguredEstimator<Traits>::with_params(
    const ParamMap& map) const {
  Config next = config_;
  if (auto applied = configured::apply_keys<Traits>(next, map); !applied)
    return unexpected(applied.error());
  return std::make_unique<ConfiguredEstimator>(std::move(next));
}

template <class Traits>
std::unique_ptr<Estimator> ConfiguredEstimator<Traits>::clone_box() const {
  return std::make_unique<ConfiguredEstimator>(config_);
}

}  // namespace verided::ml::core
