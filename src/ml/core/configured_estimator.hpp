// ConfiguredEstimator<Traits>: the one implementation of the Estimator contract for every
// estimator that is a configuration value plus a fit routine. The estimator holds its
// configuration; fit hands it to the traits' routine and boxes the model that comes back,
// params and with_params read and write the configuration's keys, and the kind and the
// Python class name come from the traits. Every estimator type is its own instantiation, so
// dynamic_cast tells them apart. registration_of builds a catalogue entry from the type.
//
// The traits are a tag type naming:
//   Config   the configuration record (a copyable value)
//   kName    the Python class name, a std::string_view
//   kKind    the EstimatorKind its models answer
//   fit      fit(config, x, y, options), fit(config, x, y) or, for a model that learns
//            from x alone, fit(config, x); it returns Result<Model, MlError>, Model a
//            FittedModel (boxed here), or an already boxed std::unique_ptr<FittedModel>.
//            The two shorter forms also give the estimator a typed fit(x, y) / fit(x)
//            that returns the Model itself.
// and where the configuration does not answer config.params() and config.apply(map)
// itself, params(config) and apply(config&, map); defaults() where the estimator starts
// from another configuration than Config{}.
//
// The virtual members are defined in configured_estimator_defs.hpp. The source that owns
// the traits includes that file and instantiates the estimator explicitly (`template class
// ConfiguredEstimator<Traits>;`), its header declares the instantiation extern, so the
// adapter is compiled once per estimator instead of in every source that names it.
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"
#include "ml/core/registry.hpp"

namespace verided::ml::core {

// The three shapes of the traits' fit routine.
template <class Traits>
concept FitsWithOptions =
    requires(const typename Traits::Config& config, MatrixView x, VectorView y,
             const FitOptions& options) { Traits::fit(config, x, y, options); };
template <class Traits>
concept FitsOnTargets =
    requires(const typename Traits::Config& config, MatrixView x, VectorView y) {
      Traits::fit(config, x, y);
    };
template <class Traits>
concept FitsOnRowsAlone =
    requires(const typename Traits::Config& config, MatrixView x) { Traits::fit(config, x); };

// The configuration and the kind, for traits to inherit rather than spell out.
template <class ConfigRecord, EstimatorKind Kind>
struct EstimatorTraits {
  using Config = ConfigRecord;
  static constexpr EstimatorKind kKind = Kind;
};

template <class Traits>
class ConfiguredEstimator final : public Estimator {
 public:
  using Config = typename Traits::Config;
  static constexpr std::string_view kName = Traits::kName;
  static constexpr EstimatorKind kKind = Traits::kKind;

  ConfiguredEstimator() : config_(starting_config()) {}
  explicit ConfiguredEstimator(Config config) : config_(std::move(config)) {}
  const Config& config() const { return config_; }

  // The traits' model itself, unboxed.
  auto fit(MatrixView x, VectorView y) const
    requires FitsOnTargets<Traits>
  {
    return Traits::fit(config_, x, y);
  }
  auto fit(MatrixView x) const
    requires FitsOnRowsAlone<Traits>
  {
    return Traits::fit(config_, x);
  }

  Result<std::unique_ptr<FittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                    const FitOptions& options) const override;
  ParamMap params() const override;
  Result<std::unique_ptr<Estimator>, MlError> with_params(const ParamMap& map) const override;
  std::unique_ptr<Estimator> clone_box() const override;
  EstimatorKind kind() const override { return kKind; }

 private:
  static Config starting_config() {
    if constexpr (requires { Traits::defaults(); })
      return Traits::defaults();
    else
      return Config{};
  }

  Config config_;
};

// The catalogue entry of estimator type Est: its name and kind, the registry factory, and
// the given default map (none by default).
template <class Est>
constexpr EstimatorRegistration registration_of(
    ParamMap (*default_params)() = &empty_default_params) {
  return {Est::kName, &registry_factory<Est>, default_params, Est::kKind};
}

// A default map that lists what a default-built Est reports.
template <class Est>
ParamMap params_of_default() {
  return Est{}.params();
}

}  // namespace verided::ml::core
