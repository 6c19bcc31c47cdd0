/*
 * Converts the estimator configurations to and from maps keyed by parameter name. Each params
 * writes a chosen subset of the fields, and the matching apply reads the same keys back, so the
 * two lists must change together. Fields left out of both, such as random_state, keep whatever
 * value the struct holds. An apply with several keys passes the results of its reads to
 * first_error, which reduces them to one result. PerceptronConfig can also turn itself into an SGD
 * classifier configuration.
 */
#include "ml/linear/config.hpp"

#include <initializer_list>

namespace verided::ml::linear {

using core::read_param;

namespace {

// The keys of one configuration are read in the order listed; the first refused value is
// reported (the copy being filled is then dropped by the caller).
Result<void, MlError> first_error(std::initializer_list<Result<void, MlError>> reads) {
  // The list is built before this function runs, so a refused key does not stop the reads after
  // it. If alpha is refused, fit_intercept is still read, and alpha's error is the one returned.
  for (const auto& read : reads) {
    if (!read) return unexpected(read.error());
  }
  return {};
}

}  // namespace

ParamMap LinearRegressionConfig::params() const { return {{"fit_intercept", fit_intercept}}; }
Result<void, MlError> LinearRegressionConfig::apply(const ParamMap& map) {
  return read_param(map, "fit_intercept", fit_intercept);
}

// max_iter, tol and solver are not written, so a map taken from one RidgeConfig does not carry
// them to another.
ParamMap RidgeConfig::params() const {
  return {{"alpha", alpha}, {"fit_intercept", fit_intercept}};
}
Result<void, MlError> RidgeConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "alpha", alpha),
                      read_param(map, "fit_intercept", fit_intercept)});
}

ParamMap RidgeClassifierConfig::params() const {
  return {{"alpha", alpha}, {"fit_intercept", fit_intercept}};
}
Result<void, MlError> RidgeClassifierConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "alpha", alpha),
                      read_param(map, "fit_intercept", fit_intercept)});
}

// The alphas list stays out of the map; it can be changed only on the struct itself.
ParamMap RidgeCVConfig::params() const { return {{"fit_intercept", fit_intercept}}; }
Result<void, MlError> RidgeCVConfig::apply(const ParamMap& map) {
  return read_param(map, "fit_intercept", fit_intercept);
}

// The descent's max_iter and tol are left out, although fit_elastic_net reads both from the
// struct.
ParamMap ElasticNetConfig::params() const {
  return {{"alpha", alpha}, {"l1_ratio", l1_ratio}, {"fit_intercept", fit_intercept}};
}
Result<void, MlError> ElasticNetConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "alpha", alpha), read_param(map, "l1_ratio", l1_ratio),
                      read_param(map, "fit_intercept", fit_intercept)});
}

// The integer codes penalty, multi_class and solver are not exposed; the map carries just the
// numeric settings and the intercept flag.
ParamMap LogisticRegressionConfig::params() const {
  return {{"C", C},
          {"max_iter", max_iter},
          {"tol", tol},
          {"fit_intercept", fit_intercept},
          {"l1_ratio", l1_ratio}};
}
Result<void, MlError> LogisticRegressionConfig::apply(const ParamMap& map) {
  // The order of the reads decides which error is seen: if both C and tol are refused, the error
  // for C is returned.
  return first_error({read_param(map, "C", C), read_param(map, "max_iter", max_iter),
                      read_param(map, "tol", tol),
                      read_param(map, "fit_intercept", fit_intercept),
                      read_param(map, "l1_ratio", l1_ratio)});
}

// The loss, penalty and learning_rate codes are not exposed, nor are power_t, epsilon,
// random_state, shuffle and average.
ParamMap SGDClassifierConfig::params() const {
  return {{"alpha", alpha},       {"l1_ratio", l1_ratio}, {"max_iter", max_iter},
          {"tol", tol},           {"eta0", eta0},         {"fit_intercept", fit_intercept}};
}
Result<void, MlError> SGDClassifierConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "alpha", alpha), read_param(map, "l1_ratio", l1_ratio),
                      read_param(map, "max_iter", max_iter), read_param(map, "tol", tol),
                      read_param(map, "eta0", eta0),
                      read_param(map, "fit_intercept", fit_intercept)});
}

// Unlike the SGD classifier's map, this one has no l1_ratio, although the struct has that field.
ParamMap SGDRegressorConfig::params() const {
  return {{"alpha", alpha},
          {"max_iter", max_iter},
          {"tol", tol},
          {"eta0", eta0},
          {"fit_intercept", fit_intercept}};
}
Result<void, MlError> SGDRegressorConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "alpha", alpha), read_param(map, "max_iter", max_iter),
                      read_param(map, "tol", tol), read_param(map, "eta0", eta0),
                      read_param(map, "fit_intercept", fit_intercept)});
}

ParamMap PerceptronConfig::params() const {
  return {{"max_iter", max_iter}, {"tol", tol}, {"eta0", eta0}, {"fit_intercept", fit_intercept}};
}
Result<void, MlError> PerceptronConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "max_iter", max_iter), read_param(map, "tol", tol),
                      read_param(map, "eta0", eta0),
                      read_param(map, "fit_intercept", fit_intercept)});
}

// Assigns each field of SGDClassifierConfig, so none of that struct's own defaults reach a
// perceptron fit. A field added there later would arrive with its default unless it is also set
// here.
SGDClassifierConfig PerceptronConfig::as_sgd_classifier() const {
  SGDClassifierConfig sgd;
  sgd.alpha = 0.0;
  sgd.l1_ratio = 0.0;
  sgd.max_iter = max_iter;
  sgd.tol = tol;
  sgd.eta0 = eta0;
  sgd.power_t = 0.5;
  sgd.random_state = random_state;
  sgd.epsilon = 0.0;
  sgd.loss = sgd_classifier_loss::kPerceptron;
  sgd.penalty = penalty::kNone;
  // Must be set explicitly, because the SGD classifier defaults to kOptimal rather than to a
  // constant rate.
  sgd.learning_rate = learning_rate::kConstant;
  sgd.fit_intercept = fit_intercept;
  sgd.shuffle = shuffle;
  sgd.average = false;
  return sgd;
}

// tol is left out of the map, so it stays at the value in the struct.
ParamMap HuberRegressorConfig::params() const {
  return {{"epsilon", epsilon},
          {"alpha", alpha},
          {"max_iter", max_iter},
          {"fit_intercept", fit_intercept}};
}
Result<void, MlError> HuberRegressorConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "epsilon", epsilon), read_param(map, "alpha", alpha),
                      read_param(map, "max_iter", max_iter),
                      read_param(map, "fit_intercept", fit_intercept)});
}

// residual_threshold and min_samples are optionals and are not exposed, nor is random_state.
ParamMap RANSACRegressorConfig::params() const {
  return {{"max_trials", max_trials}, {"fit_intercept", fit_intercept}};
}
Result<void, MlError> RANSACRegressorConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "max_trials", max_trials),
                      read_param(map, "fit_intercept", fit_intercept)});
}

ParamMap TheilSenRegressorConfig::params() const {
  return {{"max_subpopulation", max_subpopulation}, {"fit_intercept", fit_intercept}};
}
Result<void, MlError> TheilSenRegressorConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "max_subpopulation", max_subpopulation),
                      read_param(map, "fit_intercept", fit_intercept)});
}

// The starting precisions and the four prior values are left out, so a configuration rebuilt from
// its map starts with their defaults.
ParamMap BayesianRidgeConfig::params() const {
  return {{"max_iter", max_iter}, {"tol", tol}, {"fit_intercept", fit_intercept}};
}
Result<void, MlError> BayesianRidgeConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "max_iter", max_iter), read_param(map, "tol", tol),
                      read_param(map, "fit_intercept", fit_intercept)});
}

// threshold_lambda, initial_alpha and the prior values are not part of the map.
ParamMap ARDRegressionConfig::params() const {
  return {{"max_iter", max_iter}, {"tol", tol}, {"fit_intercept", fit_intercept}};
}
Result<void, MlError> ARDRegressionConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "max_iter", max_iter), read_param(map, "tol", tol),
                      read_param(map, "fit_intercept", fit_intercept)});
}

// PoissonRegressorConfig and GammaRegressorConfig inherit this pair, so a key added here appears
// in both. max_iter and tol are not exposed.
ParamMap GlmFields::params() const {
  return {{"alpha", alpha}, {"fit_intercept", fit_intercept}};
}
Result<void, MlError> GlmFields::apply(const ParamMap& map) {
  return first_error({read_param(map, "alpha", alpha),
                      read_param(map, "fit_intercept", fit_intercept)});
}

// Exposes max_iter, which the otherwise similar GlmFields map does not, along with power, which is
// a run-time setting here.
ParamMap TweedieRegressorConfig::params() const {
  return {{"power", power},
          {"alpha", alpha},
          {"fit_intercept", fit_intercept},
          {"max_iter", max_iter}};
}
Result<void, MlError> TweedieRegressorConfig::apply(const ParamMap& map) {
  return first_error({read_param(map, "power", power), read_param(map, "alpha", alpha),
                      read_param(map, "fit_intercept", fit_intercept),
                      read_param(map, "max_iter", max_iter)});
}

}  // namespace verided::ml::linear
