// The seventeen linear estimators behind the Estimator contract: LinearEstimator<Config>
// holds one configuration record (config.hpp) and dispatches fit to that configuration's
// fit routine. The registrations of the family, for the catalogue.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear {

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
FitResult fit_model(const RidgeConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const RidgeClassifierConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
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
FitResult fit_model(const PoissonRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const GammaRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);
FitResult fit_model(const TweedieRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options);

template <class Config>
class LinearEstimator final : public core::Estimator {
 public:
  LinearEstimator() = default;
  explicit LinearEstimator(Config config) : config_(std::move(config)) {}

  const Config& config() const { return config_; }

  FitResult fit(MatrixView x, VectorView y, const FitOptions& options) const override {
    return fit_model(config_, x, y, options);
  }
  ParamMap params() const override { return config_.params(); }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(
      const ParamMap& map) const override {
    Config next = config_;
    if (auto applied = next.apply(map); !applied) return unexpected(applied.error());
    return std::make_unique<LinearEstimator>(std::move(next));
  }
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<LinearEstimator>(config_);
  }
  EstimatorKind kind() const override { return Config::kKind; }

 private:
  Config config_;
};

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
