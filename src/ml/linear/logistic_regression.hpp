// The fit of LogisticRegression and what its record predicts. The fit minimises the
// sample-weighted mean cross-entropy plus the penalty at strength alpha = 1/(C·n): two
// classes and one-vs-rest as independent logistic rows (L-BFGS, or SAGA for any other
// solver code), more than two classes otherwise as one multinomial softmax problem
// (always L-BFGS).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/linear/config.hpp"
#include "ml/linear/records.hpp"

namespace verided::ml::linear {

namespace logistic_mode {
inline constexpr std::uint8_t kIndependent = 1, kMultinomial = 2;
}

// coef (r × p), intercept (r) and classes come from LinearDecision: r = 1 for two classes
// (the row scores classes[1]), else one row per class.
struct FittedLogisticRegression : LinearDecision {
  std::vector<std::uint64_t> n_iter;  // one per solved problem
  std::uint8_t multi_class = logistic_mode::kIndependent;
};

// In this order: "C" must be > 0 (NaN refused too), "max_iter" > 0, "tol" >= 0, with the
// elasticnet penalty "l1_ratio" in [0, 1], L-BFGS refuses l1 and elasticnet ("solver");
// then check_x_y, check_finite on x, at least two classes, sample weights of one value per
// row (ShapeMismatch), and the multinomial penalty check.
Result<FittedLogisticRegression, MlError> fit_logistic_regression(
    const LogisticRegressionConfig& config, MatrixView x, VectorView y,
    const core::FitOptions& options);

// x·coefᵀ + intercept (n × r), after the "{} features" check.
Result<Matrix, MlError> decision_scores(const FittedLogisticRegression& model, MatrixView x);
// n × k: (1 − σ, σ) for two classes, the softmax of the scores for a multinomial fit, the
// row-normalised σ of each score for one-vs-rest (a row summing to 0 is left as it is).
Result<Matrix, MlError> class_probabilities(const FittedLogisticRegression& model, MatrixView x);
// The class of the largest probability, a tie going to the later class.
Result<std::vector<double>, MlError> predict(const FittedLogisticRegression& model, MatrixView x);

namespace logistic {

// The objectives L-BFGS minimises, bound to their problem. θ = (w, b) with b only when an
// intercept is fitted; multinomial θ is one such block per class. The loss divides by n
// also with weights; the intercept takes no penalty; probabilities are clamped to
// [1e-15, 1 − 1e-15] inside the logarithms only.
struct TwoClassProblem {
  MatrixView x;
  std::span<const double> t;                // 0/1 targets
  const std::vector<double>* weights;       // or null: all 1
  double lambda;                            // L2 strength
  bool fit_intercept;
  const std::vector<double>* penalty_scale = nullptr;  // or null: weight j's L2 is λ·scale_j
};
std::pair<double, std::vector<double>> two_class_loss_grad(const TwoClassProblem& problem,
                                                           std::span<const double> theta);

struct MultinomialProblem {
  MatrixView x;
  const Matrix* targets;  // n × k one-hot
  const std::vector<double>* weights;
  double lambda;
  bool fit_intercept;
  const std::vector<double>* penalty_scale = nullptr;  // as in TwoClassProblem
};
std::pair<double, std::vector<double>> multinomial_loss_grad(const MultinomialProblem& problem,
                                                             std::span<const double> theta);

}  // namespace logistic

// The boxed fitted LogisticRegression: predict gives labels, probabilities are offered too.
class LogisticRegressionModel final : public core::FittedModel {
 public:
  explicit LogisticRegressionModel(FittedLogisticRegression record) : record_(std::move(record)) {}
  const FittedLogisticRegression& record() const { return record_; }
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    return linear::predict(record_, x);
  }
  Result<Matrix, MlError> predict_proba(MatrixView x) const {
    return linear::class_probabilities(record_, x);
  }
  std::optional<Result<Matrix, MlError>> class_probabilities(MatrixView x) const override { return predict_proba(x); }
  std::optional<Result<Matrix, MlError>> class_decisions(MatrixView x) const override {
    return decision_scores(record_, x);
  }
  // The decision function (x·w + b), whose sign gives the class, as the reference ranks it.
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override {
    return core::two_class_decision(decision_scores(record_, x));
  }

 private:
  FittedLogisticRegression record_;
};

}  // namespace verided::ml::linear
