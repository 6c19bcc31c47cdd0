/*
 * Connects the linear fits to the common estimator interface. The configuration type selects a
 * fit_model overload, which runs the matching fit and either passes its error on or moves the
 * fitted record into a heap-allocated model. The registration table and the explicit
 * instantiations at the end cover the same seventeen configuration types, so a new estimator has
 * to be added to both and needs a fit_model overload of its own. Overloads for some types, such as
 * BayesianRidgeConfig, are defined beside their fits instead.
 */
#include "ml/linear/estimators.hpp"

#include <array>

#include "ml/core/configured_estimator_defs.hpp"
#include "ml/linear/elastic_net.hpp"
#include "ml/linear/logistic_regression.hpp"
#include "ml/linear/ordinary_least_squares.hpp"
#include "ml/linear/records.hpp"
#include "ml/linear/ridge.hpp"

namespace verided::ml::linear {

namespace {

// Being constexpr, it lets the table below be built at compile time; the configuration type is the
// one thing that varies between entries.
template <class Config>
constexpr core::EstimatorRegistration registration() {
  return core::registration_of<LinearEstimator<Config>>();
}

}  // namespace

FitResult fit_model(const LinearRegressionConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  auto fitted = fit_ordinary_least_squares(config, x, y, options);
  if (!fitted) return unexpected(fitted.error());
  // The error case has already returned, so dereferencing is valid here. Moving the record hands
  // over its contents, and fitted must not be read afterwards.
  return std::make_unique<LinearModel<FittedLinearRegression>>(std::move(*fitted));
}

FitResult fit_model(const RidgeConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  auto fitted = fit_ridge(config, x, y, options);
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<LinearModel<FittedRidge>>(std::move(*fitted));
}

FitResult fit_model(const RidgeClassifierConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  auto fitted = fit_ridge_classifier(config, x, y, options);
  if (!fitted) return unexpected(fitted.error());
  // The classifier's fit is wrapped as a LinearDecision, not as a record type named after the
  // estimator as in the ridge regressor's overload.
  return std::make_unique<LinearModel<LinearDecision>>(std::move(*fitted));
}

// The options are dropped, since fit_ridge_cv is called with the configuration and data alone;
// sample weights given to this estimator have no effect.
FitResult fit_model(const RidgeCVConfig& config, MatrixView x, VectorView y,
                    const FitOptions&) {
  auto fitted = fit_ridge_cv(config, x, y);
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<LinearModel<FittedRidgeCV>>(std::move(*fitted));
}

FitResult fit_model(const ElasticNetConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  // The options are passed along for a uniform call, but fit_elastic_net leaves that parameter
  // unnamed and does not read it.
  auto fitted = fit_elastic_net(config, x, y, options);
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<LinearModel<FittedElasticNet>>(std::move(*fitted));
}

FitResult fit_model(const LogisticRegressionConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  auto fitted = fit_logistic_regression(config, x, y, options);
  if (!fitted) return unexpected(fitted.error());
  // Logistic regression has a model class of its own in place of the LinearModel template used by
  // the other overloads here.
  return std::make_unique<LogisticRegressionModel>(std::move(*fitted));
}

std::span<const core::EstimatorRegistration> registrations() {
  // Static storage keeps the returned span valid after the call; a local array would leave it
  // dangling. The size is written by hand and must grow with the list, as an eighteenth entry
  // would not compile.
  static constexpr std::array<core::EstimatorRegistration, 17> kRegistrations = {
      registration<LinearRegressionConfig>(),   registration<RidgeConfig>(),
      registration<RidgeClassifierConfig>(),    registration<RidgeCVConfig>(),
      registration<ElasticNetConfig>(),         registration<LogisticRegressionConfig>(),
      registration<SGDClassifierConfig>(),      registration<SGDRegressorConfig>(),
      registration<PerceptronConfig>(),         registration<HuberRegressorConfig>(),
      registration<RANSACRegressorConfig>(),    registration<TheilSenRegressorConfig>(),
      registration<BayesianRidgeConfig>(),      registration<ARDRegressionConfig>(),
      registration<PoissonRegressorConfig>(),   registration<GammaRegressorConfig>(),
      registration<TweedieRegressorConfig>(),
  };
  return kRegistrations;
}

}  // namespace verided::ml::linear

namespace verided::ml::core {
// Generates the member code for each configuration here, from the definitions in
// configured_estimator_defs.hpp, so that other source files can link to it without including them.
// The block sits in the core namespace because an explicit instantiation has to appear in a
// namespace that encloses its template. The types follow the order of kRegistrations, which makes
// a missing one easy to spot.
template class ConfiguredEstimator<linear::LinearTraits<linear::LinearRegressionConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::RidgeConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::RidgeClassifierConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::RidgeCVConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::ElasticNetConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::LogisticRegressionConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::SGDClassifierConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::SGDRegressorConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::PerceptronConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::HuberRegressorConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::RANSACRegressorConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::TheilSenRegressorConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::BayesianRidgeConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::ARDRegressionConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::PoissonRegressorConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::GammaRegressorConfig>>;
template class ConfiguredEstimator<linear::LinearTraits<linear::TweedieRegressorConfig>>;
}  // namespace verided::ml::core
