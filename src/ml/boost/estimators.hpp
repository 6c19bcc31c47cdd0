// The boosting models behind the Estimator contract: GradientBoostingRegressor,
// DartRegressor, GradientBoostingClassifier, HistGradientBoostingRegressor and
// HistGradientBoostingClassifier, each over its configuration record, and the registrations
// of the classifier and the two histogram models for the catalogue. Parameter maps expose a
// few keys per type (below); with_params reads them by the library's key rule and carries
// every other field over, max_depth of the histogram models included.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "ml/boost/classifier.hpp"
#include "ml/boost/dart.hpp"
#include "ml/boost/gbdt.hpp"
#include "ml/boost/hist_boosting.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"

namespace verided::ml::boost {

using core::EstimatorKind;

namespace detail {

// Traits: Config, Fitted, kName, kKind, fit(config, x, y), params(config) and
// apply(config&, map).
template <class Traits>
class BoostEstimator final : public core::Estimator {
 public:
  using Config = typename Traits::Config;
  BoostEstimator() = default;
  explicit BoostEstimator(Config config) : config_(std::move(config)) {}
  const Config& config() const { return config_; }

  Result<std::unique_ptr<FittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                    const core::FitOptions&) const override {
    auto fitted = Traits::fit(config_, x, y);
    if (!fitted) return unexpected(fitted.error());
    return std::make_unique<typename Traits::Fitted>(std::move(*fitted));
  }
  ParamMap params() const override { return Traits::params(config_); }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(
      const ParamMap& map) const override {
    Config next = config_;
    if (auto ok = Traits::apply(next, map); !ok) return unexpected(ok.error());
    return std::make_unique<BoostEstimator>(std::move(next));
  }
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<BoostEstimator>(config_);
  }
  EstimatorKind kind() const override { return Traits::kKind; }

 private:
  Config config_;
};

// {"learning_rate": Float, "max_depth": Int, "n_estimators": Int}.
struct GradientBoostingRegressorTraits {
  using Config = GradientBoostingRegressorConfig;
  using Fitted = FittedGradientBoostingRegressor;
  static constexpr std::string_view kName = "GradientBoostingRegressor";
  static constexpr EstimatorKind kKind = EstimatorKind::Regressor;
  static Result<Fitted, MlError> fit(const Config& c, MatrixView x, VectorView y) {
    return fit_gradient_boosting_regressor(c, x, y);
  }
  static ParamMap params(const Config& c);
  static Result<void, MlError> apply(Config& c, const ParamMap& map);
};

// The regressor's keys and {"drop_rate": Float, "skip_drop": Float}.
struct DartRegressorTraits {
  using Config = DartRegressorConfig;
  using Fitted = FittedDartRegressor;
  static constexpr std::string_view kName = "DartRegressor";
  static constexpr EstimatorKind kKind = EstimatorKind::Regressor;
  static Result<Fitted, MlError> fit(const Config& c, MatrixView x, VectorView y) {
    return fit_dart_regressor(c, x, y);
  }
  static ParamMap params(const Config& c);
  static Result<void, MlError> apply(Config& c, const ParamMap& map);
};

// {"learning_rate": Float, "max_depth": Int, "n_estimators": Int}.
struct GradientBoostingClassifierTraits {
  using Config = GradientBoostingClassifierConfig;
  using Fitted = FittedGradientBoostingClassifier;
  static constexpr std::string_view kName = "GradientBoostingClassifier";
  static constexpr EstimatorKind kKind = EstimatorKind::Classifier;
  static Result<Fitted, MlError> fit(const Config& c, MatrixView x, VectorView y) {
    return fit_gradient_boosting_classifier(c, x, y);
  }
  static ParamMap params(const Config& c);
  static Result<void, MlError> apply(Config& c, const ParamMap& map);
};

// {"learning_rate": Float, "max_bins": Int, "max_iter": Int}; max_depth has no key.
struct HistGradientBoostingRegressorTraits {
  using Config = HistGradientBoostingRegressorConfig;
  using Fitted = FittedHistGradientBoostingRegressor;
  static constexpr std::string_view kName = "HistGradientBoostingRegressor";
  static constexpr EstimatorKind kKind = EstimatorKind::Regressor;
  static Result<Fitted, MlError> fit(const Config& c, MatrixView x, VectorView y) {
    return fit_hist_gradient_boosting_regressor(c, x, y);
  }
  static ParamMap params(const Config& c);
  static Result<void, MlError> apply(Config& c, const ParamMap& map);
};

struct HistGradientBoostingClassifierTraits {
  using Config = HistGradientBoostingClassifierConfig;
  using Fitted = FittedHistGradientBoostingClassifier;
  static constexpr std::string_view kName = "HistGradientBoostingClassifier";
  static constexpr EstimatorKind kKind = EstimatorKind::Classifier;
  static Result<Fitted, MlError> fit(const Config& c, MatrixView x, VectorView y) {
    return fit_hist_gradient_boosting_classifier(c, x, y);
  }
  static ParamMap params(const Config& c);
  static Result<void, MlError> apply(Config& c, const ParamMap& map);
};

}  // namespace detail

using GradientBoostingRegressor = detail::BoostEstimator<detail::GradientBoostingRegressorTraits>;
using DartRegressor = detail::BoostEstimator<detail::DartRegressorTraits>;
using GradientBoostingClassifier = detail::BoostEstimator<detail::GradientBoostingClassifierTraits>;
using HistGradientBoostingRegressor =
    detail::BoostEstimator<detail::HistGradientBoostingRegressorTraits>;
using HistGradientBoostingClassifier =
    detail::BoostEstimator<detail::HistGradientBoostingClassifierTraits>;

// "GradientBoostingClassifier", "HistGradientBoostingRegressor",
// "HistGradientBoostingClassifier", in registration order; each factory starts from the
// default configuration and default_params is its params(). The two classic regressors
// are not registered.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::boost
