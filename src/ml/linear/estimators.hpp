// The seventeen linear estimators behind the Estimator contract: LinearEstimator<Config>
// is the configured estimator (ml/core) over one configuration record (config.hpp), whose
// fit is that configuration's fit routine. The registrations of the family, for the
// catalogue.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear {

using core::EstimatorKind;
using core::FitOptions;
using core::FittedModel;
using core::MatrixView;
using core::VectorView;

using FitResult = Result<std::unique_ptr<FittedModel>, MlError>;

// The fit routine of each configuration: the estimator's own fit, its fitted record boxed
// behind FittedModel. RidgeCV, ElasticNet, HuberRegressor, RANSACRegressor,
// TheilSenRegressor, ARDRegression and BayesianRidge take no fit options and drop them;
// the others hand them on.
FitResult fit_model(const LinearRegressionConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
// The overloads differ only in the configuration type, so the call in LinearTraits::fit picks the
// solver at compile time. A new configuration needs its own overload, or LinearTraits::fit fails
// to compile once it is instantiated for it.
FitResult fit_model(const RidgeConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const RidgeClassifierConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
// The options parameter stays in the signature although this fit ignores it, because
// LinearTraits::fit passes the same four arguments to every overload. A sample_weight set in the
// options therefore has no influence on the fit.
FitResult fit_model(const RidgeCVConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const ElasticNetConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const LogisticRegressionConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const SGDClassifierConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const SGDRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const PerceptronConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const HuberRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const RANSACRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const TheilSenRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const BayesianRidgeConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const ARDRegressionConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
// The settings are copied into a TweedieRegressorConfig whose power is the type's own kPower, and
// glm::fit does the rest. The caller can set alpha, max_iter, tol and fit_intercept but not the
// power.
FitResult fit_model(const PoissonRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
// Takes the same path as the Poisson overload. An interrupt seen during the solve returns an
// error, not a model holding the coefficients reached so far.
FitResult fit_model(const GammaRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
// The configuration goes to glm::fit unchanged, so its power decides whether negative targets are
// refused: at 1.5 a target of -2 gives invalid_input, at 0 that check is skipped. A sample_weight
// must have one entry per row of x; 99 weights for 100 rows give a shape mismatch.
FitResult fit_model(const TweedieRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);

// The traits of the estimator over one configuration record: the record names itself and
// its kind, and fit_model above is its fit.
template <class LinearConfig>
struct LinearTraits {
  using Config = LinearConfig;
  // A constexpr view can only point at characters with static storage, so the name stays valid for
  // the whole program.
  static constexpr std::string_view kName = Config::kName;
  static constexpr EstimatorKind kKind = Config::kKind;
  static FitResult fit(const Config& config, MatrixView x, VectorView y,
                       const FitOptions& options) {
    // The call is unqualified and the type of config is a template parameter, so overloads
    // declared above are found directly and later ones, in the configuration's own namespace, at
    // instantiation. An error from the fit passes through unchanged.
    return fit_model(config, x, y, options);
  }
};

// An alias, not a class of its own: LinearEstimator<RidgeConfig> and
// ConfiguredEstimator<LinearTraits<RidgeConfig>> are one type, which is why the extern
// declarations at the end of the header cover the names below.
template <class Config>
using LinearEstimator = core::ConfiguredEstimator<LinearTraits<Config>>;

using LinearRegression = LinearEstimator<LinearRegressionConfig>;
using Ridge = LinearEstimator<RidgeConfig>;
using RidgeClassifier = LinearEstimator<RidgeClassifierConfig>;
using RidgeCV = LinearEstimator<RidgeCVConfig>;
using ElasticNet = LinearEstimator<ElasticNetConfig>;
using LogisticRegression = LinearEstimator<LogisticRegressionConfig>;
using SGDClassifier = LinearEstimator<SGDClassifierConfig>;
using SGDRegressor = LinearEstimator<SGDRegressorConfig>;
using Perceptron = LinearEstimator<PerceptronConfig>;
using HuberRegressor = LinearEstimator<HuberRegressorConfig>;
using RANSACRegressor = LinearEstimator<RANSACRegressorConfig>;
using TheilSenRegressor = LinearEstimator<TheilSenRegressorConfig>;
using BayesianRidge = LinearEstimator<BayesianRidgeConfig>;
using ARDRegression = LinearEstimator<ARDRegressionConfig>;
using PoissonRegressor = LinearEstimator<PoissonRegressorConfig>;
using GammaRegressor = LinearEstimator<GammaRegressorConfig>;
using TweedieRegressor = LinearEstimator<TweedieRegressorConfig>;

// The family's seventeen registrations, in registration order; every factory starts from
// the library defaults and default_params is empty.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::linear

namespace verided::ml::core {
// These declarations keep including source files from instantiating the class implicitly, which
// saves compile time; the program then needs one explicit instantiation definition of each, or
// linking can fail. They stand in ml::core because an explicit instantiation must be in a
// namespace enclosing its template.
extern template class ConfiguredEstimator<linear::LinearTraits<linear::LinearRegressionConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::RidgeConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::RidgeClassifierConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::RidgeCVConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::ElasticNetConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::LogisticRegressionConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::SGDClassifierConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::SGDRegressorConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::PerceptronConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::HuberRegressorConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::RANSACRegressorConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::TheilSenRegressorConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::BayesianRidgeConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::ARDRegressionConfig>>;
// The three GLM estimators remain separate classes, each with its own kName and kKind, although
// their fits share one solver.
extern template class ConfiguredEstimator<linear::LinearTraits<linear::PoissonRegressorConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::GammaRegressorConfig>>;
extern template class ConfiguredEstimator<linear::LinearTraits<linear::TweedieRegressorConfig>>;
}  // namespace verided::ml::core
