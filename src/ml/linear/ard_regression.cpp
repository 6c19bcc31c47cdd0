#include "ml/linear/ard_regression.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linear/estimators.hpp"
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
  std::vector<double> previous(d), gamma(d);
  Matrix a(d, d), b(d, 1);
  const auto max_iter = static_cast<std::uint64_t>(config.max_iter);
  while (fitted.n_iter < max_iter) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(fitted.n_iter));
    previous = lambda;
    for (std::size_t r = 0; r < d; ++r) {
      for (std::size_t c = 0; c < d; ++c) a(r, c) = alpha * gram(r, c);
      a(r, r) += lambda[r];
      b(r, 0) = alpha * xty[r];
    }
    auto solution = linalg::solve_least_squares(a, b);
    if (!solution) return unexpected(solution.error());
    for (std::size_t r = 0; r < d; ++r) fitted.coef[r] = (*solution)(r, 0);
    auto sigma = linalg::pinv(a);
    if (!sigma) return unexpected(sigma.error());

    double rss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto row = xc.row(i);
      double fit = 0.0;
      for (std::size_t r = 0; r < d; ++r) fit += row[r] * fitted.coef[r];
      const double residual = problem.y(i, 0) - fit;
      rss += residual * residual;
    }
    double gamma_sum = 0.0;
    for (std::size_t r = 0; r < d; ++r) {
      gamma[r] = 1.0 - lambda[r] * (*sigma)(r, r);
      gamma_sum += gamma[r];
    }
    alpha = floor_precision((static_cast<double>(n) - gamma_sum + 2.0 * config.alpha_prior_shape) /
                            (rss + 2.0 * config.alpha_prior_rate));
    double change = 0.0;
    for (std::size_t r = 0; r < d; ++r) {
      lambda[r] = floor_precision((gamma[r] + 2.0 * config.lambda_prior_shape) /
                                  (fitted.coef[r] * fitted.coef[r] + 2.0 * config.lambda_prior_rate));
      change += std::abs(lambda[r] - previous[r]) / std::max(previous[r], 1e-15);
    }
    ++fitted.n_iter;
    if (change / static_cast<double>(d) < config.tol) break;
  }
  for (std::size_t r = 0; r < d; ++r) {
    if (lambda[r] > config.threshold_lambda) fitted.coef[r] = 0.0;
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
