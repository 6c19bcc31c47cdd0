// SGDClassifier, SGDRegressor, ARDRegression, BayesianRidge, HuberRegressor, GammaRegressor
// and DartRegressor: their rows (settings, fixed settings and documentation) on the shared
// estimator form; DartRegressor's nested configuration keeps its own constructor.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "ml/boost/estimators.hpp"
#include "ml/linear/estimators.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace {

namespace linear = ::verided::ml::linear;
namespace boost = ::verided::ml::boost;
using form::holding;
using form::iteration_limit;
using form::setting;

// One accepted spelling and the code stored in the config for it. The views point at string
// literals, which live as long as the program, so a text handed out from a table stays valid.
struct OptionText {
  std::string_view text;
  std::uint8_t code;
};

// The order of the rows is the order in which a rejected loss lists the accepted texts. The same
// table serves both directions, text to code in the constructor and code to text for get_params,
// so a new loss needs one row here and a mention in kSgdClassifierDoc.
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
// Here "none" is an ordinary option text that maps to its own code; it is not Python's None.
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
  // The list of accepted texts is built while searching, and is used only if the loop ends without
  // a match.
  std::string accepted;
  for (const OptionText& option : options) {
    // The comparison covers the whole text, so "Hinge" or "hinge " does not match "hinge".
    if (option.text == given) return option.code;
    // The separator goes in front of every text but the first, so the list has no trailing comma.
    if (!accepted.empty()) accepted += ", ";
    accepted += option.text;
  }
  // For the penalty "L1" the message reads: unknown penalty: 'L1' — use l1, l2, elasticnet, none.
  return std::unexpected(value_error(fmt::format("unknown {}: '{}' \u2014 use {}", kind, given, accepted)));
}

// The setting<> template takes a parser as a template argument, so each table gets a small named
// function that fixes the table and the word used in the error.
PyResult<std::uint8_t> sgd_classifier_loss(std::string given) {
  return parse_option(kSgdClassifierLosses, "loss", given);
}
// The regressor has its own table, so "hinge" is refused here although SGDClassifier accepts it,
// and "huber" the other way round.
PyResult<std::uint8_t> sgd_regressor_loss(std::string given) {
  return parse_option(kSgdRegressorLosses, "loss", given);
}
PyResult<std::uint8_t> sgd_penalty(std::string given) { return parse_option(kSgdPenalties, "penalty", given); }

// The option texts get_params gives back to the constructor.
std::string_view sgd_classifier_loss_text(std::uint8_t code) { return option_name(kSgdClassifierLosses, code); }
std::string_view sgd_regressor_loss_text(std::uint8_t code) { return option_name(kSgdRegressorLosses, code); }
// Must read the same table as sgd_penalty: get_params reports this text, and the constructor has
// to accept it again.
std::string_view sgd_penalty_text(std::uint8_t code) { return option_name(kSgdPenalties, code); }

// The settings both SGD classes keep fixed; the step schedule and power_t are their own.
template <class Config>
void sgd_fixed(Config& config) {
  // A caller may choose the "elasticnet" penalty, but there is no keyword for l1_ratio, so it
  // stays at 0.15.
  config.l1_ratio = 0.15;
  config.tol = 0.001;
  config.eta0 = 0.01;
  // The seed is a constant and neither SGD class has a random_state keyword, so Python code cannot
  // vary it.
  config.random_state = 42;
  // The regressor's "huber" and "epsilon_insensitive" losses can be chosen from Python, but this
  // epsilon cannot be changed with them.
  config.epsilon = 0.1;
  config.shuffle = true;
  config.average = false;
}
// sgd_fixed leaves power_t and learning_rate alone, so the classifier and the regressor each have
// to set both; a third SGD class would need the same.
void sgd_classifier_fixed(linear::SGDClassifierConfig& config) {
  sgd_fixed(config);
  config.power_t = 0.5;
  config.learning_rate = linear::learning_rate::kOptimal;
}
// Differs from the classifier in both remaining fields: power_t is 0.25 instead of 0.5, and the
// schedule is kInvScaling instead of kOptimal.
void sgd_regressor_fixed(linear::SGDRegressorConfig& config) {
  sgd_fixed(config);
  config.power_t = 0.25;
  config.learning_rate = linear::learning_rate::kInvScaling;
}

// The arguments both SGD classes take after the loss.
template <class Config>
auto sgd_settings() {
  // Returned as one tuple, which configured_class accepts next to a single setting. The order is
  // the argument order after loss and has to agree with the signature strings of both classes. The
  // penalty carries two functions: sgd_penalty turns the text into a code, and sgd_penalty_text
  // turns it back.
  return std::tuple(setting<&Config::penalty, &sgd_penalty, &sgd_penalty_text>("penalty", "l2"),
                    setting<&Config::alpha>("alpha", 0.0001), setting<&Config::max_iter>("max_iter", 1000),
                    setting<&Config::fit_intercept>("fit_intercept", true));
}

// The arguments of both Bayesian regressions.
template <class Config>
auto bayesian_settings() {
  // Works for both configs because their fields share these names. The defaults 300 and 0.001 are
  // repeated in VERIDED_BAYES_ARGS and, as 1e-3, in the two signature strings.
  return std::tuple(setting<&Config::max_iter>("max_iter", 300), setting<&Config::tol>("tol", 0.001),
                    setting<&Config::fit_intercept>("fit_intercept", true));
}

// Fills the fields that ARDRegression does not offer as keywords; max_iter, tol and fit_intercept
// come from bayesian_settings.
void ard_regression_fixed(linear::ARDRegressionConfig& config) {
  config.initial_alpha = std::nullopt;
  // The chained assignment gives shape and rate the same value, 1e-6.
  config.alpha_prior_shape = config.alpha_prior_rate = 1e-6;
  config.lambda_prior_shape = config.lambda_prior_rate = 1e-6;
  config.threshold_lambda = 1e4;
}

// Unlike the ARD version, this config has a starting lambda, which is left unset like the starting
// alpha, and no threshold_lambda is set.
void bayesian_ridge_fixed(linear::BayesianRidgeConfig& config) {
  config.initial_alpha = std::nullopt;
  config.initial_lambda = std::nullopt;
  config.alpha_prior_shape = config.alpha_prior_rate = 1e-6;
  config.lambda_prior_shape = config.lambda_prior_rate = 1e-6;
}

// HuberRegressor has no tol keyword, so the tolerance is 1e-5 whatever the caller passes; max_iter
// is the stopping setting left to the caller.
void huber_regressor_fixed(linear::HuberRegressorConfig& config) { config.tol = 0.00001; }

// Ten times looser than the Huber tolerance above, and likewise out of reach from Python.
void gamma_regressor_fixed(linear::GammaRegressorConfig& config) { config.tol = 0.0001; }

// Arguments arrive in the order of the arg() list in PyDartRegressor's define(), so the two must
// be kept in step. The function returns the object itself and not a PyResult, so it has no way to
// return an error for an out-of-range learning_rate or drop_rate.
PyDartRegressor make_dart_regressor(CountArg<std::uint64_t> n_estimators, double learning_rate, CountArg<std::uint64_t> max_depth,
                                    double drop_rate, std::optional<CountArg<std::uint64_t>> random_state) {
  boost::DartRegressorConfig config;
  config.base.random_state = random_state;  // none: fresh randomness for every fit
  // The loss, the split minimum, the subsample share and skip_drop are fixed here and do not
  // appear among the Python arguments.
  config.base.loss = boost::GbLoss::SquaredError;
  config.base.monotone_constraints = std::nullopt;
  config.base.n_estimators = iteration_limit(n_estimators);
  config.base.learning_rate = learning_rate;
  config.base.max_depth = iteration_limit(max_depth);
  config.base.min_samples_split = 2;
  config.base.subsample = 1.0;
  // The two dropout fields sit on the outer config, while everything about the trees and the
  // boosting goes into config.base.
  config.drop_rate = drop_rate;
  config.skip_drop = 0.5;
  // The estimator is built on the heap and its ownership passes into the Python object through
  // holding.
  return holding<PyDartRegressor>(std::make_unique<boost::DartRegressor>(config));
}

// The macro expands to string literals that the compiler joins to the ones before it. It has no
// semicolon and no final newline, so it must come last in a documentation string. It is undefined
// after its two uses, which keeps it from reaching other sources in the same unity batch.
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

// This one includes the "Args:" heading, unlike the SGD macro, where the loss line has to come
// between the heading and the shared lines.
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
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "\n"
    "Against scikit-learn's HuberRegressor: fitted by iteratively reweighted ridge least\n"
    "squares with the residual scale taken from their median absolute value at each step,\n"
    "not by optimising the coefficients and the scale jointly, so the coefficients differ by\n"
    "a few percent on data with many points beyond epsilon.";

constexpr const char kGammaRegressorDoc[] =
    "Gamma regressor (GLM for positive continuous data, uses log link).\n"
    "\n"
    "Args:\n"
    "    alpha: Regularization strength (default 1.0).\n"
    "    fit_intercept: Whether to fit an intercept (default True).\n"
    "    max_iter: Maximum iterations (default 100).";

// The defaults in this text repeat the arg() list in define() and not values set in
// make_dart_regressor, so both change together.
constexpr const char kDartRegressorDoc[] =
    "DART (Dropouts meet Multiple Additive Regression Trees) regressor.\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of boosting stages (default 100).\n"
    "    learning_rate: Shrinkage factor (default 0.1).\n"
    "    max_depth: Maximum depth per tree (default 3).\n"
    "    drop_rate: Fraction of trees to drop per iteration (default 0.1).\n"
    "    random_state: Seed of the drops and the trees' draws (None = fresh randomness per fit).";

}  // namespace
}  // namespace ml

ClassDef<ml::PySGDClassifier> PyClass<ml::PySGDClassifier>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::SGDClassifierConfig;
  // The loss comes first and sgd_settings follows, which gives the order loss, penalty, alpha,
  // max_iter, fit_intercept that the signature string shows.
  return form::configured_class<PySGDClassifier, linear::SGDClassifier, &sgd_classifier_fixed>(
      {kSgdClassifierDoc,
       "SGDClassifier(loss=\"hinge\", penalty=\"l2\", alpha=1e-4, max_iter=1000, fit_intercept=True)"},
      setting<&C::loss, &sgd_classifier_loss, &sgd_classifier_loss_text>("loss", "hinge"), sgd_settings<C>());
}
ClassDef<ml::PySGDRegressor> PyClass<ml::PySGDRegressor>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::SGDRegressorConfig;
  // Same shape as SGDClassifier; the loss table, the default loss and the fixed-settings function
  // are what differ.
  return form::configured_class<PySGDRegressor, linear::SGDRegressor, &sgd_regressor_fixed>(
      {kSgdRegressorDoc,
       "SGDRegressor(loss=\"squared_error\", penalty=\"l2\", alpha=1e-4, max_iter=1000, fit_intercept=True)"},
      setting<&C::loss, &sgd_regressor_loss, &sgd_regressor_loss_text>("loss", "squared_error"), sgd_settings<C>());
}
ClassDef<ml::PyARDRegression> PyClass<ml::PyARDRegression>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::ARDRegressionConfig;
  return form::configured_class<PyARDRegression, linear::ARDRegression, &ard_regression_fixed>(
      {kArdRegressionDoc, "ARDRegression(max_iter=300, tol=1e-3, fit_intercept=True)"},
      bayesian_settings<C>());
}
ClassDef<ml::PyBayesianRidge> PyClass<ml::PyBayesianRidge>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::BayesianRidgeConfig;
  return form::configured_class<PyBayesianRidge, linear::BayesianRidge, &bayesian_ridge_fixed>(
      {kBayesianRidgeDoc, "BayesianRidge(max_iter=300, tol=1e-3, fit_intercept=True)"},
      bayesian_settings<C>());
}
ClassDef<ml::PyHuberRegressor> PyClass<ml::PyHuberRegressor>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::HuberRegressorConfig;
  // The config field and the keyword are paired by hand in each setting, so a field bound to the
  // wrong name would compile if the types fit.
  return form::configured_class<PyHuberRegressor, linear::HuberRegressor, &huber_regressor_fixed>(
      {kHuberRegressorDoc, "HuberRegressor(epsilon=1.35, alpha=1e-4, max_iter=100, fit_intercept=True)"},
      setting<&C::epsilon>("epsilon", 1.35), setting<&C::alpha>("alpha", 0.0001),
      setting<&C::max_iter>("max_iter", 100), setting<&C::fit_intercept>("fit_intercept", true));
}
ClassDef<ml::PyGammaRegressor> PyClass<ml::PyGammaRegressor>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  using C = linear::GammaRegressorConfig;
  // fit_intercept stands before max_iter here, the reverse of HuberRegressor. Reordering the
  // settings would change what a positional call such as GammaRegressor(1.0, True, 100) means.
  return form::configured_class<PyGammaRegressor, linear::GammaRegressor, &gamma_regressor_fixed>(
      {kGammaRegressorDoc, "GammaRegressor(alpha=1.0, fit_intercept=True, max_iter=100)"},
      setting<&C::alpha>("alpha", 1.0), setting<&C::fit_intercept>("fit_intercept", true),
      setting<&C::max_iter>("max_iter", 100));
}
ClassDef<ml::PyDartRegressor> PyClass<ml::PyDartRegressor>::define() {
  using namespace ml;  // NOLINT: scoped to this definition (unity batches share a file)
  // Uses estimator_class with a hand-written constructor in place of configured_class, so the
  // defaults are given as arg() entries. The none default reaches make_dart_regressor as an empty
  // optional.
  return form::estimator_class<PyDartRegressor, &make_dart_regressor>(
      {kDartRegressorDoc,
       "DartRegressor(n_estimators=100, learning_rate=0.1, max_depth=3, drop_rate=0.1, random_state=None)"},
      {arg("n_estimators", 100), arg("learning_rate", 0.1), arg("max_depth", 3), arg("drop_rate", 0.1),
       arg("random_state", none)});
}

}  // namespace verided::py
