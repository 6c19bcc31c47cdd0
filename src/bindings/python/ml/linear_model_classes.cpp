// SGDClassifier, SGDRegressor, ARDRegression, BayesianRidge, HuberRegressor, GammaRegressor
// and DartRegressor: constructors that build the library configurations, on the shared
// estimator form.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "ml/boost/estimators.hpp"
#include "ml/linear/estimators.hpp"

namespace verided::py {

namespace ml {
namespace {

namespace linear = ::verided::ml::linear;
namespace boost = ::verided::ml::boost;
using form::holding;
using form::iteration_limit;

struct OptionText {
  std::string_view text;
  std::uint8_t code;
};

constexpr OptionText kSgdClassifierLosses[]{
    {"hinge", linear::sgd_classifier_loss::kHinge},
    {"log_loss", linear::sgd_classifier_loss::kLogLoss},
    {"modified_huber", linear::sgd_classifier_loss::kModifiedHuber},
    {"squared_hinge", linear::sgd_classifier_loss::kSquaredHinge},
    {"perceptron", linear::sgd_classifier_loss::kPerceptron},
};
constexpr OptionText kSgdRegressorLosses[]{
    {"squared_error", linear::sgd_regressor_loss::kSquaredError},
    {"huber", linear::sgd_regressor_loss::kHuber},
    {"epsilon_insensitive", linear::sgd_regressor_loss::kEpsilonInsensitive},
};
constexpr OptionText kSgdPenalties[]{
    {"l1", linear::penalty::kL1},
    {"l2", linear::penalty::kL2},
    {"elasticnet", linear::penalty::kElasticNet},
    {"none", linear::penalty::kNone},
};

// The code of `given` among `options` (exact, case-sensitive), or a ValueError naming the
// option kind, the text given and the accepted texts.
template <std::size_t N>
PyResult<std::uint8_t> parse_option(const OptionText (&options)[N], std::string_view kind, const std::string& given) {
  std::string accepted;
  for (const OptionText& option : options) {
    if (option.text == given) return option.code;
    if (!accepted.empty()) accepted += ", ";
    accepted += option.text;
  }
  return std::unexpected(value_error(fmt::format("unknown {}: '{}' \u2014 use {}", kind, given, accepted)));
}

PyResult<std::uint8_t> parse_sgd_penalty(const std::string& given) {
  return parse_option(kSgdPenalties, "penalty", given);
}

PyResult<PySGDClassifier> make_sgd_classifier(std::string loss, std::string penalty, double alpha,
                                              std::uint64_t max_iter, BoolArg fit_intercept) {
  auto loss_code = parse_option(kSgdClassifierLosses, "loss", loss);
  if (!loss_code) return std::unexpected(loss_code.error());
  auto penalty_code = parse_sgd_penalty(penalty);
  if (!penalty_code) return std::unexpected(penalty_code.error());
  linear::SGDClassifierConfig config;
  config.alpha = alpha;
  config.l1_ratio = 0.15;
  config.max_iter = iteration_limit(max_iter);
  config.tol = 0.001;
  config.eta0 = 0.01;
  config.power_t = 0.5;
  config.random_state = 42;
  config.epsilon = 0.1;
  config.loss = *loss_code;
  config.penalty = *penalty_code;
  config.learning_rate = linear::learning_rate::kOptimal;
  config.fit_intercept = fit_intercept;
  config.shuffle = true;
  config.average = false;
  return holding<SGDClassifierTag>(std::make_unique<linear::SGDClassifier>(config));
}

PyResult<PySGDRegressor> make_sgd_regressor(std::string loss, std::string penalty, double alpha,
                                            std::uint64_t max_iter, BoolArg fit_intercept) {
  auto loss_code = parse_option(kSgdRegressorLosses, "loss", loss);
  if (!loss_code) return std::unexpected(loss_code.error());
  auto penalty_code = parse_sgd_penalty(penalty);
  if (!penalty_code) return std::unexpected(penalty_code.error());
  linear::SGDRegressorConfig config;
  config.alpha = alpha;
  config.l1_ratio = 0.15;
  config.max_iter = iteration_limit(max_iter);
  config.tol = 0.001;
  config.eta0 = 0.01;
  config.power_t = 0.25;
  config.random_state = 42;
  config.epsilon = 0.1;
  config.loss = *loss_code;
  config.penalty = *penalty_code;
  config.learning_rate = linear::learning_rate::kInvScaling;
  config.fit_intercept = fit_intercept;
  config.shuffle = true;
  config.average = false;
  return holding<SGDRegressorTag>(std::make_unique<linear::SGDRegressor>(config));
}

PyARDRegression make_ard_regression(std::uint64_t max_iter, double tol, BoolArg fit_intercept) {
  linear::ARDRegressionConfig config;
  config.initial_alpha = std::nullopt;
  config.max_iter = iteration_limit(max_iter);
  config.tol = tol;
  config.alpha_prior_shape = config.alpha_prior_rate = 1e-6;
  config.lambda_prior_shape = config.lambda_prior_rate = 1e-6;
  config.threshold_lambda = 1e10;
  config.fit_intercept = fit_intercept;
  return holding<ARDRegressionTag>(std::make_unique<linear::ARDRegression>(config));
}

PyBayesianRidge make_bayesian_ridge(std::uint64_t max_iter, double tol, BoolArg fit_intercept) {
  linear::BayesianRidgeConfig config;
  config.initial_alpha = std::nullopt;
  config.initial_lambda = std::nullopt;
  config.max_iter = iteration_limit(max_iter);
  config.tol = tol;
  config.alpha_prior_shape = config.alpha_prior_rate = 1e-6;
  config.lambda_prior_shape = config.lambda_prior_rate = 1e-6;
  config.fit_intercept = fit_intercept;
  return holding<BayesianRidgeTag>(std::make_unique<linear::BayesianRidge>(config));
}

PyHuberRegressor make_huber_regressor(double epsilon, double alpha, std::uint64_t max_iter, BoolArg fit_intercept) {
  linear::HuberRegressorConfig config;
  config.epsilon = epsilon;
  config.alpha = alpha;
  config.max_iter = iteration_limit(max_iter);
  config.tol = 0.00001;
  config.fit_intercept = fit_intercept;
  return holding<HuberRegressorTag>(std::make_unique<linear::HuberRegressor>(config));
}

PyGammaRegressor make_gamma_regressor(double alpha, BoolArg fit_intercept, std::uint64_t max_iter) {
  linear::GammaRegressorConfig config;
  config.alpha = alpha;
  config.max_iter = iteration_limit(max_iter);
  config.tol = 0.0001;
  config.fit_intercept = fit_intercept;
  return holding<GammaRegressorTag>(std::make_unique<linear::GammaRegressor>(config));
}

PyDartRegressor make_dart_regressor(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                                    double drop_rate) {
  boost::DartRegressorConfig config;
  config.base.random_state = std::nullopt;  // fresh randomness for every fit
  config.base.loss = boost::GbLoss::SquaredError;
  config.base.monotone_constraints = std::nullopt;
  config.base.n_estimators = iteration_limit(n_estimators);
  config.base.learning_rate = learning_rate;
  config.base.max_depth = iteration_limit(max_depth);
  config.base.min_samples_split = 2;
  config.base.subsample = 1.0;
  config.drop_rate = drop_rate;
  config.skip_drop = 0.5;
  return holding<DartRegressorTag>(std::make_unique<boost::DartRegressor>(config));
}

#define VERIDED_SGD_COMMON_ARGS                                       \
  "    penalty: Regularization (\"l1\", \"l2\", \"elasticnet\", \"none\").\n" \
  "    alpha: Regularization strength (default 0.0001).\n"              \
  "    max_iter: Maximum epochs (default 1000).\n"                      \
  "    fit_intercept: Whether to fit an intercept (default True)."

constexpr const char kSgdClassifierDoc[] =
    "Stochastic Gradient Descent classifier.\n"
    "\n"
    "Args:\n"
    "    loss: Loss function (\"hinge\", \"log_loss\", \"modified_huber\", \"squared_hinge\", \"perceptron\").\n"
    VERIDED_SGD_COMMON_ARGS;

constexpr const char kSgdRegressorDoc[] =
    "Stochastic Gradient Descent regressor.\n"
    "\n"
    "Args:\n"
    "    loss: Loss function (\"squared_error\", \"huber\", \"epsilon_insensitive\").\n"
    VERIDED_SGD_COMMON_ARGS;

#undef VERIDED_SGD_COMMON_ARGS

#define VERIDED_BAYES_ARGS                                      \
  "Args:\n"                                                     \
  "    max_iter: Maximum iterations (default 300).\n"           \
  "    tol: Convergence tolerance (default 0.001).\n"           \
  "    fit_intercept: Whether to fit an intercept (default True)."

constexpr const char kArdRegressionDoc[] =
    "Automatic Relevance Determination regression (sparse Bayesian regression).\n"
    "\n" VERIDED_BAYES_ARGS;

constexpr const char kBayesianRidgeDoc[] =
    "Bayesian Ridge regression with evidence maximization.\n"
    "\n" VERIDED_BAYES_ARGS;

#undef VERIDED_BAYES_ARGS

constexpr const char kHuberRegressorDoc[] =
    "Huber regressor: robust to outliers via Huber loss.\n"
    "\n"
    "Args:\n"
    "    epsilon: Threshold between squared and linear loss (default 1.35).\n"
    "    alpha: Regularization strength (default 0.0001).\n"
    "    max_iter: Maximum iterations (default 100).\n"
    "    fit_intercept: Whether to fit an intercept (default True).";

constexpr const char kGammaRegressorDoc[] =
    "Gamma regressor (GLM for positive continuous data, uses log link).\n"
    "\n"
    "Args:\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "    max_iter: Maximum iterations (default 100).";

constexpr const char kDartRegressorDoc[] =
    "DART (Dropouts meet Multiple Additive Regression Trees) regressor.\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of boosting stages (default 100).\n"
    "    learning_rate: Shrinkage factor (default 0.1).\n"
    "    max_depth: Maximum depth per tree (default 3).\n"
    "    drop_rate: Fraction of trees to drop per iteration (default 0.1).";

}  // namespace
}  // namespace ml

ClassDef<ml::PySGDClassifier> PyClass<ml::PySGDClassifier>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<SGDClassifierTag, &make_sgd_classifier>(
      kSgdClassifierDoc,
      "SGDClassifier(loss=\"hinge\", penalty=\"l2\", alpha=1e-4, max_iter=1000, fit_intercept=True)",
      {arg("loss", "hinge"), arg("penalty", "l2"), arg("alpha", 0.0001), arg("max_iter", 1000),
       arg("fit_intercept", true)});
}
ClassDef<ml::PySGDRegressor> PyClass<ml::PySGDRegressor>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<SGDRegressorTag, &make_sgd_regressor>(
      kSgdRegressorDoc,
      "SGDRegressor(loss=\"squared_error\", penalty=\"l2\", alpha=1e-4, max_iter=1000, fit_intercept=True)",
      {arg("loss", "squared_error"), arg("penalty", "l2"), arg("alpha", 0.0001), arg("max_iter", 1000),
       arg("fit_intercept", true)});
}
ClassDef<ml::PyARDRegression> PyClass<ml::PyARDRegression>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<ARDRegressionTag, &make_ard_regression>(
      kArdRegressionDoc, "ARDRegression(max_iter=300, tol=1e-3, fit_intercept=True)",
      {arg("max_iter", 300), arg("tol", 0.001), arg("fit_intercept", true)});
}
ClassDef<ml::PyBayesianRidge> PyClass<ml::PyBayesianRidge>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<BayesianRidgeTag, &make_bayesian_ridge>(
      kBayesianRidgeDoc, "BayesianRidge(max_iter=300, tol=1e-3, fit_intercept=True)",
      {arg("max_iter", 300), arg("tol", 0.001), arg("fit_intercept", true)});
}
ClassDef<ml::PyHuberRegressor> PyClass<ml::PyHuberRegressor>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<HuberRegressorTag, &make_huber_regressor>(
      kHuberRegressorDoc, "HuberRegressor(epsilon=1.35, alpha=1e-4, max_iter=100, fit_intercept=True)",
      {arg("epsilon", 1.35), arg("alpha", 0.0001), arg("max_iter", 100), arg("fit_intercept", true)});
}
ClassDef<ml::PyGammaRegressor> PyClass<ml::PyGammaRegressor>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<GammaRegressorTag, &make_gamma_regressor>(
      kGammaRegressorDoc, "GammaRegressor(alpha=1.0, fit_intercept=True, max_iter=100)",
      {arg("alpha", 1.0), arg("fit_intercept", true), arg("max_iter", 100)});
}
ClassDef<ml::PyDartRegressor> PyClass<ml::PyDartRegressor>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  return form::estimator_class<DartRegressorTag, &make_dart_regressor>(
      kDartRegressorDoc, "DartRegressor(n_estimators=100, learning_rate=0.1, max_depth=3, drop_rate=0.1)",
      {arg("n_estimators", 100), arg("learning_rate", 0.1), arg("max_depth", 3), arg("drop_rate", 0.1)});
}

}  // namespace verided::py
