#include "ml/linear/ordinary_least_squares.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text_forms.hpp"
#include "ml/core/checks.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linear/internal/weighted_centring.hpp"

namespace verided::ml::linear {

namespace {

using internal::CentredProblem;
using internal::centre;
using internal::check_sample_weight;

double largest_of(const std::vector<double>& s) {
  double largest = 0.0;
  for (double v : s) {
    if (v > largest) largest = v;
  }
  return largest;
}

std::uint64_t numerical_rank(const std::vector<double>& s) {
  const double threshold = largest_of(s) * 1e-10;
  std::uint64_t rank = 0;
  for (double v : s) rank += v > threshold ? 1 : 0;
  return rank;
}

}  // namespace

Result<FittedLinearRegression, MlError> fit_ordinary_least_squares(
    const LinearRegressionConfig& config, MatrixView x, VectorView y,
    const core::FitOptions& options) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  const std::vector<double>* weights =
      options.sample_weight ? &*options.sample_weight : nullptr;
  if (weights) {
    if (auto ok = check_sample_weight(*weights, x.rows, config.fit_intercept); !ok) {
      return unexpected(ok.error());
    }
  }
  CentredProblem problem = centre(x, y, weights, config.fit_intercept);
  auto decomposition = linalg::svd(problem.x);
  if (!decomposition) return unexpected(decomposition.error());
  // Rounding leaves the singular value of a collinear direction near ε times the largest,
  // far above any fixed cut-off at ordinary scales; kept, it turns duplicated columns into
  // ±1e13 coefficients. Dropping what lies within rounding of zero (ε · max(n, p) · s_max)
  // keeps the solution the minimum-norm one.
  const double rounding = std::numeric_limits<double>::epsilon() *
                          static_cast<double>(std::max(x.rows, x.cols)) *
                          largest_of(decomposition->s);
  Matrix solution = linalg::lstsq_with(*decomposition, problem.y, rounding);

  FittedLinearRegression fitted;
  fitted.n_features = x.cols;
  fitted.coef.assign(solution.values().begin(), solution.values().end());
  fitted.rank = numerical_rank(decomposition->s);
  fitted.singular_values = std::move(decomposition->s);
  if (config.fit_intercept) {
    double dot = 0.0;
    for (std::size_t j = 0; j < x.cols; ++j) dot += problem.x_mean[j] * fitted.coef[j];
    fitted.intercept = problem.y_mean - dot;
  }
  return fitted;
}

}  // namespace verided::ml::linear
