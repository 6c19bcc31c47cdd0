// The boosting models behind the Estimator contract: GradientBoostingRegressor,
// DartRegressor, GradientBoostingClassifier, HistGradientBoostingRegressor and
// HistGradientBoostingClassifier, each over its configuration record, and the registrations
// of the classifier and the two histogram models for the catalogue. Parameter maps expose a
// few keys per type (below); with_params reads them by the library's key rule and carries
// every other field over, max_depth of the histogram models included.
#pragma once

#include <span>
#include <string_view>

#include "ml/boost/classifier.hpp"
#include "ml/boost/dart.hpp"
#include "ml/boost/gbdt.hpp"
#include "ml/boost/hist_boosting.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"

namespace verided::ml::boost {

using core::EstimatorKind;

// The keys of the classic stage models, {"learning_rate": Float, "max_depth": Int,
// "n_estimators": Int}, and of the histogram models, {"learning_rate": Float, "max_bins":
// Int, "max_iter": Int} (max_depth has no key there).
struct StageKeys {
  template <class Config>
  static ParamMap params(const Config& c);
  template <class Config>
  static Result<void, MlError> apply(Config& c, const ParamMap& map);
};
struct HistKeys {
  template <class Config>
  static ParamMap params(const Config& c);
  template <class Config>
  static Result<void, MlError> apply(Config& c, const ParamMap& map);
};

struct GradientBoostingRegressorTraits : StageKeys {
  using Config = GradientBoostingRegressorConfig;
  static constexpr std::string_view kName = "GradientBoostingRegressor";
  static constexpr EstimatorKind kKind = EstimatorKind::Regressor;
  static constexpr auto fit = &fit_gradient_boosting_regressor;
};

// The stage keys and {"drop_rate": Float, "skip_drop": Float}.
struct DartRegressorTraits {
  using Config = DartRegressorConfig;
  static constexpr std::string_view kName = "DartRegressor";
  static constexpr EstimatorKind kKind = EstimatorKind::Regressor;
  static constexpr auto fit = &fit_dart_regressor;
  static ParamMap params(const Config& c);
  static Result<void, MlError> apply(Config& c, const ParamMap& map);
};

struct GradientBoostingClassifierTraits : StageKeys {
  using Config = GradientBoostingClassifierConfig;
  static constexpr std::string_view kName = "GradientBoostingClassifier";
  static constexpr EstimatorKind kKind = EstimatorKind::Classifier;
  static constexpr auto fit = &fit_gradient_boosting_classifier;
};

struct HistGradientBoostingRegressorTraits : HistKeys {
  using Config = HistGradientBoostingRegressorConfig;
  static constexpr std::string_view kName = "HistGradientBoostingRegressor";
  static constexpr EstimatorKind kKind = EstimatorKind::Regressor;
  static constexpr auto fit = &fit_hist_gradient_boosting_regressor;
};

struct HistGradientBoostingClassifierTraits : HistKeys {
  using Config = HistGradientBoostingClassifierConfig;
  static constexpr std::string_view kName = "HistGradientBoostingClassifier";
  static constexpr EstimatorKind kKind = EstimatorKind::Classifier;
  static constexpr auto fit = &fit_hist_gradient_boosting_classifier;
};

using GradientBoostingRegressor = core::ConfiguredEstimator<GradientBoostingRegressorTraits>;
using DartRegressor = core::ConfiguredEstimator<DartRegressorTraits>;
using GradientBoostingClassifier = core::ConfiguredEstimator<GradientBoostingClassifierTraits>;
using HistGradientBoostingRegressor =
    core::ConfiguredEstimator<HistGradientBoostingRegressorTraits>;
using HistGradientBoostingClassifier =
    core::ConfiguredEstimator<HistGradientBoostingClassifierTraits>;

// "GradientBoostingClassifier", "HistGradientBoostingRegressor",
// "HistGradientBoostingClassifier", in registration order; each factory starts from the
// default configuration and default_params is its params(). The two classic regressors
// are not registered.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::boost

namespace verided::ml::core {
extern template class ConfiguredEstimator<boost::GradientBoostingRegressorTraits>;
extern template class ConfiguredEstimator<boost::DartRegressorTraits>;
extern template class ConfiguredEstimator<boost::GradientBoostingClassifierTraits>;
extern template class ConfiguredEstimator<boost::HistGradientBoostingRegressorTraits>;
extern template class ConfiguredEstimator<boost::HistGradientBoostingClassifierTraits>;
}  // namespace verided::ml::core
