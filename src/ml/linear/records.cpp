/*
 * Turns fitted coefficients into predictions for the linear models. The regressors share one
 * dot-product routine, and the log-link model then passes its result through an exponential.
 * Classifiers go in two steps: a matrix of scores, one column per coefficient row, and then a
 * label for each row. The column count is compared before any coefficient is read, and a mismatch
 * travels back unchanged through the callers.
 */
#include "ml/linear/records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace verided::ml::linear {

Result<void, MlError> check_features(std::size_t n_features, MatrixView x) {
  if (x.cols == n_features) return {};
  return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features),
                                            fmt::format("{} features", x.cols)));
}

Result<std::vector<double>, MlError> predict_linear(std::span<const double> coef,
                                                    double intercept, std::size_t n_features,
                                                    MatrixView x) {
  // The loop below indexes coef by the columns of x, so a wider matrix would read past its end
  // without this check.
  if (auto ok = check_features(n_features, x); !ok) return unexpected(ok.error());
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < x.cols; ++j) sum += x(i, j) * coef[j];
    out[i] = sum + intercept;
  }
  return out;
}

Result<std::vector<double>, MlError> predict(const FittedLinearRegression& model, MatrixView x) {
  return predict_linear(model.coef, model.intercept, model.n_features, x);
}

Result<std::vector<double>, MlError> predict(const FittedRidge& model, MatrixView x) {
  return predict_linear(model.coef, model.intercept, model.n_features, x);
}

Result<std::vector<double>, MlError> predict(const FittedElasticNet& model, MatrixView x) {
  return predict_linear(model.coef, model.intercept, model.n_features, x);
}

Result<std::vector<double>, MlError> predict(const FittedGlm& model, MatrixView x) {
  auto eta = predict_linear(model.coef, model.intercept, model.n_features, x);
  if (!eta) return eta;
  // The clamp keeps results positive and finite for any numeric input: 800 would overflow to
  // infinity but yields exp(30), about 1.07e13. A NaN fails both comparisons and stays NaN.
  for (double& v : *eta) v = std::exp(std::min(std::max(v, -30.0), 30.0));
  return eta;
}

Result<Matrix, MlError> decision_scores(const LinearDecision& model, MatrixView x) {
  if (auto ok = check_features(model.n_features, x); !ok) return unexpected(ok.error());
  Matrix scores(x.rows, model.coef.rows());
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t c = 0; c < model.coef.rows(); ++c) {
      double sum = 0.0;
      for (std::size_t j = 0; j < x.cols; ++j) sum += x(i, j) * model.coef(c, j);
      scores(i, c) = sum + model.intercept[c];
    }
  }
  return scores;
}

namespace {

// Equal scores keep the first column (the reference's arg-max); a NaN on either side moves
// the scan on.
std::size_t largest_score_column(std::span<const double> row) {
  std::size_t best = 0;
  for (std::size_t c = 1; c < row.size(); ++c) {
    // Written as a negated >= so that NaN comparisons also move on: for 1, NaN, 0 the scan goes to
    // column 1 and then to 2, although 1 is the largest number. For 2, 5, 5 it stops at column 1.
    if (!(row[best] >= row[c])) best = c;
  }
  return best;
}

}  // namespace

std::vector<double> labels_from_scores(const Matrix& scores, std::span<const double> classes) {
  std::vector<double> labels(scores.rows());
  for (std::size_t i = 0; i < scores.rows(); ++i) {
    std::size_t index = 0;
    // Two classes are decided by the sign of column 0 alone, which suits a model with a single
    // coefficient row. Without score columns the index stays 0.
    if (classes.size() == 2 && scores.cols() > 0) {
      index = scores(i, 0) > 0.0 ? 1 : 0;
    } else if (scores.cols() > 0) {
      index = largest_score_column(scores.row(i));
    }
    // Guards against an index with no class, as when there are more score columns than classes or
    // no classes at all; such rows are labelled NaN.
    labels[i] = index < classes.size() ? classes[index] : std::nan("");
  }
  return labels;
}

Result<std::vector<double>, MlError> predict(const LinearDecision& model, MatrixView x) {
  auto scores = decision_scores(model, x);
  if (!scores) return unexpected(scores.error());
  return labels_from_scores(*scores, model.classes);
}

}  // namespace verided::ml::linear
