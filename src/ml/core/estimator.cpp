/*
 * Gives binary and per-class scores one shape: two helpers reduce a two-class matrix to a score
 * per row, and the default class_probabilities widens such a score back to two columns.
 */
#include "ml/core/estimator.hpp"

#include <utility>

namespace verided::ml::core {

std::optional<Result<std::vector<double>, MlError>> greater_class_column(Result<Matrix, MlError> probabilities) {
  if (!probabilities) return unexpected(std::move(probabilities.error()));
  const Matrix& p = *probabilities;
  // An error is passed on above, while a wrong column count means no score at all.
  if (p.cols() != 2) return std::nullopt;
  std::vector<double> out(p.rows());
  for (std::size_t i = 0; i < p.rows(); ++i) out[i] = p(i, p.cols() - 1);
  return out;
}

std::optional<Result<std::vector<double>, MlError>> two_class_decision(Result<Matrix, MlError> scores) {
  if (!scores) return unexpected(std::move(scores.error()));
  const Matrix& d = *scores;
  if (d.cols() == 0 || d.cols() > 2) return std::nullopt;
  std::vector<double> out(d.rows());
  // Columns 0.25 and 0.75 give 0.5, positive for the greater label.
  for (std::size_t i = 0; i < d.rows(); ++i) out[i] = d.cols() == 1 ? d(i, 0) : d(i, 1) - d(i, 0);
  return out;
}

std::optional<Result<Matrix, MlError>> FittedModel::class_probabilities(MatrixView x) const {
  // Leaves before any scoring when the values are decisions, which need not lie in [0, 1].
  if (!binary_scores_are_shares()) return std::nullopt;
  auto shares = binary_scores(x);
  if (!shares) return std::nullopt;
  if (!*shares) return unexpected(std::move(shares->error()));
  Matrix out((*shares)->size(), 2);
  for (std::size_t i = 0; i < out.rows(); ++i) {
    out(i, 0) = 1.0 - (**shares)[i];
    out(i, 1) = (**shares)[i];
  }
  return out;
}

}  // namespace verided::ml::core
