#include "ml/linear/ard_regression.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/internal/coefficient_change.hpp"
#include "ml/linear/internal/record_model.hpp"
#include "ml/linear/internal/weighted_centring.hpp"
#include "ml/linear/records.hpp"

namespace verided::ml::linear {

Result<std::vector<double>, MlError> predict(const FittedARDRegression& model, MatrixView x) {
  return predict_linear(model.coef, model.intercept, model.n_features, x);
}

namespace bayesian {

namespace {

// At least 1e-15; a NaN becomes 1e-15.
double floor_precision(double v) { return v >= 1e-15 ? v : 1e-15; }

// Population variance by Welford's recurrence, in index order.
double population_variance(const Matrix& y) {
  double mean = 0.0, squares = 0.0;
  for (std::size_t i = 0; i < y.rows(); ++i) {
    const double delta = y(i, 0) - mean;
    mean += delta / static_cast<double>(i + 1);
    squares += delta * (y(i, 0) - mean);
  }
  return squares / static_cast<double>(y.rows());
}

}  // namespace

Result<FittedARDRegression, MlError> fit_ard(const ARDRegressionConfig& config, MatrixView x,
                                             VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("max_iter", config.max_iter); !ok) return unexpected(ok.error());

  const std::size_t n = x.rows, d = x.cols;
  const internal::CentredProblem problem = internal::centre(x, y, nullptr, config.fit_intercept);
  const Matrix& xc = problem.x;
  // XᵀX and Xᵀy do not change between iterations.
  Matrix gram(d, d);
  std::vector<double> xty(d, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = xc.row(i);
    const double yi = problem.y(i, 0);
    for (std::size_t a = 0; a < d; ++a) {
      xty[a] += row[a] * yi;
      for (std::size_t b = a; b < d; ++b) gram(a, b) += row[a] * row[b];
    }
  }
  for (std::size_t a = 0; a < d; ++a) {
    for (std::size_t b = 0; b < a; ++b) gram(a, b) = gram(b, a);
  }

  const double variance = population_variance(problem.y);
  double alpha = config.initial_alpha ? *config.initial_alpha
                                      : 1.0 / (variance >= 1e-10 ? variance : 1e-10);
  FittedARDRegression fitted;
  fitted.n_features = d;
  fitted.coef.assign(d, 0.0);
  std::vector<double>& lambda = fitted.lambda;
  lambda.assign(d, 1.0);
  // The features still in the model: one whose precision reaches threshold_lambda leaves it
  // for good, its weight 0 and its precision frozen, and later systems are solved without it.
  std::vector<std::size_t> kept(d);
  for (std::size_t r = 0; r < d; ++r) kept[r] = r;
  std::vector<double> sigma_diagonal;
  // The posterior mean of the kept weights, and the diagonal of their posterior covariance,
  // for the given precisions: (alpha·XᵀX + diag(lambda))·w = alpha·Xᵀy over the kept columns.
  auto posterior = [&]() -> Result<void, MlError> {
    const std::size_t m = kept.size();
    Matrix a(m, m), b(m, 1);
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t c = 0; c < m; ++c) a(r, c) = alpha * gram(kept[r], kept[c]);
      a(r, r) += lambda[kept[r]];
      b(r, 0) = alpha * xty[kept[r]];
    }
    auto solution = linalg::solve_least_squares(a, b);
    if (!solution) return unexpected(solution.error());
    auto sigma = linalg::pinv(a);
    if (!sigma) return unexpected(sigma.error());
    sigma_diagonal.resize(m);
    for (std::size_t r = 0; r < m; ++r) {
      fitted.coef[kept[r]] = (*solution)(r, 0);
      sigma_diagonal[r] = (*sigma)(r, r);
    }
    return {};
  };
  std::vector<double> previous;
  const auto max_iter = static_cast<std::uint64_t>(config.max_iter);
  while (fitted.n_iter < max_iter) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(fitted.n_iter));
    if (auto ok = posterior(); !ok) return unexpected(ok.error());

    double rss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto row = xc.row(i);
      double fit = 0.0;
      for (std::size_t r : kept) fit += row[r] * fitted.coef[r];
      const double residual = problem.y(i, 0) - fit;
      rss += residual * residual;
    }
    double gamma_sum = 0.0;
    for (std::size_t r = 0; r < kept.size(); ++r) {
      const std::size_t j = kept[r];
      const double gamma = 1.0 - lambda[j] * sigma_diagonal[r];
      gamma_sum += gamma;
      lambda[j] = floor_precision((gamma + 2.0 * config.lambda_prior_shape) /
                                  (fitted.coef[j] * fitted.coef[j] + 2.0 * config.lambda_prior_rate));
    }
    alpha = floor_precision((static_cast<double>(n) - gamma_sum + 2.0 * config.alpha_prior_shape) /
                            (rss + 2.0 * config.alpha_prior_rate));
    std::erase_if(kept, [&](std::size_t j) {
      if (lambda[j] < config.threshold_lambda) return false;
      fitted.coef[j] = 0.0;
      return true;
    });
    ++fitted.n_iter;
    // Converged when the weights moved by less than tol in total since the last iteration.
    if (fitted.n_iter > 1 && internal::coefficient_change(previous, fitted.coef) < config.tol) break;
    previous = fitted.coef;
    if (kept.empty()) break;
  }
  // The returned weights belong to the returned precisions.
  if (fitted.n_iter > 0 && !kept.empty()) {
    if (auto ok = posterior(); !ok) return unexpected(ok.error());
  }
  fitted.alpha = alpha;
  fitted.intercept = internal::intercept_of(problem, fitted.coef, config.fit_intercept);
  return fitted;
}

}  // namespace bayesian

// This fit takes no sample weights: the options are dropped.
FitResult fit_model(const ARDRegressionConfig& config, MatrixView x, VectorView y,
                    const FitOptions&) {
  return internal::boxed(bayesian::fit_ard(config, x, y));
}

}  // namespace verided::ml::linear
