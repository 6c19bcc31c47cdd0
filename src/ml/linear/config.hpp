// The configuration records of the seventeen linear estimators, with the library defaults
// the registry starts from (the Python classes pick their own constructor defaults). Each
// record names its estimator, its kind, the keys params writes and with_params reads
// (apply), nothing else. Counts taken from a map are kept signed so that fit can refuse a
// negative one. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::linear {

using core::EstimatorKind;
using core::MlError;
using core::ParamMap;

// Codes shared by several estimators.
namespace penalty {
// Zero is a real choice, kL1, not an absence of penalty; leaving the penalty out takes kNone,
// which is 3.
inline constexpr std::uint8_t kL1 = 0, kL2 = 1, kElasticNet = 2, kNone = 3;
}
namespace learning_rate {
// The defaults differ by estimator: the SGD classifier starts from kOptimal, the SGD regressor
// from kInvScaling, and a perceptron is converted with kConstant.
inline constexpr std::uint8_t kConstant = 0, kOptimal = 1, kInvScaling = 2, kAdaptive = 3;
}
namespace sgd_classifier_loss {
// These codes and the regressor's both count from 0 and are stored as plain std::uint8_t, so the
// compiler cannot catch a mix-up: 1 is the log loss here and the Huber loss there.
inline constexpr std::uint8_t kHinge = 0, kLogLoss = 1, kModifiedHuber = 2, kSquaredHinge = 3,
                              kPerceptron = 4;
}
namespace sgd_regressor_loss {
inline constexpr std::uint8_t kSquaredError = 0, kHuber = 1, kEpsilonInsensitive = 2;
}

// Declares the members a record needs to be registered; params and apply still have to be defined
// for each record in the source file. The defaulted comparison covers all fields, including those
// that params leaves out, and a record with a NaN field is not equal to itself.
#define VERIDED_LINEAR_CONFIG(Type, Name, Kind)                              \
  static constexpr std::string_view kName = Name;                      \
  static constexpr EstimatorKind kKind = EstimatorKind::Kind;          \
  ParamMap params() const;                                             \
  Result<void, MlError> apply(const ParamMap& map);                    \
  bool operator==(const Type&) const = default;

struct LinearRegressionConfig {
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(LinearRegressionConfig, "LinearRegression", Regressor)
};

// Two records can differ in max_iter, tol or solver and so compare unequal while their params maps
// are the same.
struct RidgeConfig {
  double alpha = 1.0;
  std::int64_t max_iter = 1000;
  double tol = 0.0001;
  std::uint8_t solver = 0;
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(RidgeConfig, "Ridge", Regressor)
};

struct RidgeClassifierConfig {
  double alpha = 1.0;
  std::uint8_t solver = 0;
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(RidgeClassifierConfig, "RidgeClassifier", Classifier)
};

struct RidgeCVConfig {
  std::vector<double> alphas = {0.1, 1.0, 10.0};
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(RidgeCVConfig, "RidgeCV", Regressor)
};

struct ElasticNetConfig {
  double alpha = 1.0;
  // Splits alpha between the two penalties of the elastic net objective. With alpha 1.0 and a
  // ratio of 0.5 the penalty is 0.5·‖w‖₁ + 0.25·‖w‖².
  double l1_ratio = 0.5;
  std::int64_t max_iter = 1000;
  double tol = 0.0001;
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(ElasticNetConfig, "ElasticNet", Regressor)
};

struct LogisticRegressionConfig {
  double C = 1.0;
  std::int64_t max_iter = 100;
  double tol = 0.0001;
  double l1_ratio = 0.5;
  // The field has the same name as the namespace. That works because the lookup of a name before
  // :: ignores variables, so penalty::kL2 still finds the constant.
  std::uint8_t penalty = penalty::kL2;
  std::uint8_t multi_class = 0;
  std::uint8_t solver = 0;  // 0 L-BFGS, any other value SAGA
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(LogisticRegressionConfig, "LogisticRegression", Classifier)
};

struct SGDClassifierConfig {
  double alpha = 0.0001;
  double l1_ratio = 0.15;
  std::int64_t max_iter = 1000;
  double tol = 0.001;
  double eta0 = 0.01;
  double power_t = 0.5;
  std::uint64_t random_state = 42;
  double epsilon = 0.1;
  std::uint8_t loss = sgd_classifier_loss::kHinge;
  std::uint8_t penalty = penalty::kL2;
  std::uint8_t learning_rate = learning_rate::kOptimal;
  bool fit_intercept = true;
  bool shuffle = true;
  bool average = false;
  VERIDED_LINEAR_CONFIG(SGDClassifierConfig, "SGDClassifier", Classifier)
};

struct SGDRegressorConfig {
  double alpha = 0.0001;
  double l1_ratio = 0.15;
  std::int64_t max_iter = 1000;
  double tol = 0.001;
  double eta0 = 0.01;
  // Not the classifier's value: power_t is 0.25 here and 0.5 there, and the default schedule
  // differs too.
  double power_t = 0.25;
  std::uint64_t random_state = 42;
  double epsilon = 0.1;
  std::uint8_t loss = sgd_regressor_loss::kSquaredError;
  std::uint8_t penalty = penalty::kL2;
  std::uint8_t learning_rate = learning_rate::kInvScaling;
  bool fit_intercept = true;
  bool shuffle = true;
  bool average = false;
  VERIDED_LINEAR_CONFIG(SGDRegressorConfig, "SGDRegressor", Regressor)
};

// Holds just the settings a perceptron may vary. The loss, penalty and schedule have no field here
// and are fixed in as_sgd_classifier. Its eta0 is 1.0, against 0.01 in the SGD classifier, and is
// copied across unchanged.
struct PerceptronConfig {
  std::int64_t max_iter = 1000;
  double tol = 0.001;
  double eta0 = 1.0;
  std::uint64_t random_state = 42;
  bool fit_intercept = true;
  bool shuffle = true;
  VERIDED_LINEAR_CONFIG(PerceptronConfig, "Perceptron", Classifier)
  // The SGDClassifier configuration a perceptron fits as: no penalty, alpha 0, the
  // perceptron loss at a constant rate.
  SGDClassifierConfig as_sgd_classifier() const;
};

struct HuberRegressorConfig {
  double epsilon = 1.35;
  double alpha = 0.0001;
  std::int64_t max_iter = 100;
  double tol = 0.00001;
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(HuberRegressorConfig, "HuberRegressor", Regressor)
};

struct RANSACRegressorConfig {
  std::optional<double> residual_threshold;
  std::optional<std::int64_t> min_samples;
  std::int64_t max_trials = 100;
  std::uint64_t random_state = 42;
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(RANSACRegressorConfig, "RANSACRegressor", Regressor)
};

struct TheilSenRegressorConfig {
  std::int64_t max_subpopulation = 10000;
  std::uint64_t random_state = 42;
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(TheilSenRegressorConfig, "TheilSenRegressor", Regressor)
};

struct BayesianRidgeConfig {
  // When empty, the fit starts from the inverse variance of the targets, with that variance
  // floored at 1e-10.
  std::optional<double> initial_alpha;
  // When empty, the fit starts from 1.0.
  std::optional<double> initial_lambda;
  std::int64_t max_iter = 300;
  double tol = 0.001;
  // Shapes and rates enter the updates doubled, so each default adds 0.000002 to a numerator or a
  // denominator. A positive rate also keeps the denominator above zero when the residuals or the
  // coefficients are all 0.
  double alpha_prior_shape = 0.000001;
  double alpha_prior_rate = 0.000001;
  double lambda_prior_shape = 0.000001;
  double lambda_prior_rate = 0.000001;
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(BayesianRidgeConfig, "BayesianRidge", Regressor)
};

struct ARDRegressionConfig {
  std::optional<double> initial_alpha;
  std::int64_t max_iter = 300;
  double tol = 0.001;
  double alpha_prior_shape = 0.000001;
  double alpha_prior_rate = 0.000001;
  double lambda_prior_shape = 0.000001;
  double lambda_prior_rate = 0.000001;
  double threshold_lambda = 10000.0;
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(ARDRegressionConfig, "ARDRegression", Regressor)
};

// Poisson and Gamma share their layout and their params; each has its own registration.
struct GlmFields {
  // Written out without the macro because the name and kind belong to the derived records, not to
  // this base.
  double alpha = 1.0;
  std::int64_t max_iter = 100;
  double tol = 0.0001;
  bool fit_intercept = true;
  ParamMap params() const;
  Result<void, MlError> apply(const ParamMap& map);
  // The derived records add only static members, so this comparison covers their whole state. It
  // also accepts a Poisson record against a Gamma one and then compares nothing but the shared
  // fields.
  bool operator==(const GlmFields&) const = default;
};

struct PoissonRegressorConfig : GlmFields {
  static constexpr std::string_view kName = "PoissonRegressor";
  static constexpr EstimatorKind kKind = EstimatorKind::Regressor;
  // The Tweedie variance power: the variance grows as the mean to this power, linearly for
  // Poisson. As a compile-time constant it is neither a parameter nor part of the comparison.
  static constexpr double kPower = 1.0;
};

struct GammaRegressorConfig : GlmFields {
  static constexpr std::string_view kName = "GammaRegressor";
  static constexpr EstimatorKind kKind = EstimatorKind::Regressor;
  // Variance proportional to the squared mean: doubling the mean multiplies the variance by 4.
  static constexpr double kPower = 2.0;
};

struct TweedieRegressorConfig {
  // The run-time counterpart of kPower. At 0.0 the variance does not depend on the mean, as in the
  // normal distribution.
  double power = 0.0;
  double alpha = 1.0;
  std::int64_t max_iter = 100;
  double tol = 0.0001;
  bool fit_intercept = true;
  VERIDED_LINEAR_CONFIG(TweedieRegressorConfig, "TweedieRegressor", Regressor)
};

#undef VERIDED_LINEAR_CONFIG

}  // namespace verided::ml::linear
