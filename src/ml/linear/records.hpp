// The fitted records of the linear estimators as far as prediction uses them, and their
// prediction rules: x·coef + intercept for the regressors (clamped exponential for the
// generalised ones), decision scores and the label rule for the linear classifiers.
// Records are immutable after fit; LinearModel boxes one behind FittedModel.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"

namespace verided::ml::linear {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::VectorView;

struct FittedLinearRegression {
  std::vector<double> coef;
  std::vector<double> singular_values;  // of the centred (and weighted) training matrix
  double intercept = 0.0;
  std::uint64_t rank = 0;
  std::size_t n_features = 0;
};

struct FittedRidge {
  std::vector<double> coef;
  double intercept = 0.0;
  std::size_t n_features = 0;
  std::uint64_t n_iter = 0;  // 0 for the direct solvers
};

struct FittedElasticNet {
  std::vector<double> coef;
  double intercept = 0.0;
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
};

// Poisson, Gamma and Tweedie regressors: the log link.
struct FittedGlm {
  std::vector<double> coef;
  double intercept = 0.0;
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
};

// What a linear classifier (stochastic gradient, perceptron, ridge classifier) predicts
// from: one coefficient row and intercept per score column, and the sorted training labels.
struct LinearDecision {
  Matrix coef;  // score columns × n_features
  std::vector<double> intercept;
  std::vector<double> classes;
  std::size_t n_features = 0;
};

// The column-count check of every linear model: ShapeMismatch "{} features" (fitted) against
// "{} features" (given).
Result<void, MlError> check_features(std::size_t n_features, MatrixView x);

// x·coef + intercept, one value per row, after the column-count check.
Result<std::vector<double>, MlError> predict_linear(std::span<const double> coef,
                                                    double intercept, std::size_t n_features,
                                                    MatrixView x);

Result<std::vector<double>, MlError> predict(const FittedLinearRegression& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedRidge& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedElasticNet& model, MatrixView x);
// exp of the linear predictor clamped to [-30, 30].
Result<std::vector<double>, MlError> predict(const FittedGlm& model, MatrixView x);

// x·coefᵀ + intercept: rows × score columns.
Result<Matrix, MlError> decision_scores(const LinearDecision& model, MatrixView x);
// The label rule. Two classes: classes[1] where the row's first score is > 0, else
// classes[0] (a score of 0, the tie, and a NaN give classes[0]). Otherwise the class of the
// largest score column, scanning left to right where a later column wins only when it is
// strictly greater (ties go to the first column, as the reference's arg-max does; a NaN is
// taken when met and replaced by the next).
std::vector<double> labels_from_scores(const Matrix& scores, std::span<const double> classes);
Result<std::vector<double>, MlError> predict(const LinearDecision& model, MatrixView x);

template <class Record>
class LinearModel final : public core::FittedModel {
 public:
  explicit LinearModel(Record record) : record_(std::move(record)) {}
  const Record& record() const { return record_; }
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    return linear::predict(record_, x);
  }
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override {
    if constexpr (requires { linear::decision_scores(record_, x); })
      return core::two_class_decision(linear::decision_scores(record_, x));
    return std::nullopt;
  }
  std::optional<Result<Matrix, MlError>> class_decisions(MatrixView x) const override {
    if constexpr (requires { linear::decision_scores(record_, x); }) return linear::decision_scores(record_, x);
    return std::nullopt;
  }
  Result<void, MlError> check_fitted_values() const override { return core::check_record_finite(record_); }

 private:
  Record record_;
};

}  // namespace verided::ml::linear
