/*
 * Fits a linear model by alternating two steps: solve for the coefficients at fixed precisions,
 * then re-estimate both precisions from that solution. fit_bayesian_ridge validates its input,
 * centres copies of x and y, and reduces them to a Gram matrix and a product vector that drive
 * each solve; inside the loop the centred rows are read again just for the residual sum. A final
 * solve and a pseudo-inverse give the coefficients and their covariance, and the intercept is
 * rebuilt from the saved means. Because of that intercept, predict works on raw, uncentred rows.
 */
#include "ml/linear/bayesian.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linalg/products.hpp"
#include "ml/linear/records.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/internal/coefficient_change.hpp"
#include "ml/linear/internal/record_model.hpp"

namespace verided::ml::linear {

Result<std::vector<double>, MlError> predict(const FittedBayesianRidge& model, MatrixView x) {
  return predict_linear(model.coef, model.intercept, model.n_features, x);
}

namespace bayesian {

namespace {

// alpha·G with lambda on the diagonal.
Matrix posterior_precision(const Matrix& gram, double alpha, double lambda) {
  Matrix a(gram.rows(), gram.cols());
  for (std::size_t j = 0; j < gram.rows(); ++j) {
    for (std::size_t k = 0; k < gram.cols(); ++k) a(j, k) = alpha * gram(j, k);
    // Added after row j has been filled, since the inner loop overwrites the diagonal too. With G
    // = [[4, 2], [2, 3]], alpha 2 and lambda 1 the result is [[9, 4], [4, 7]].
    a(j, j) += lambda;
  }
  return a;
}

// At least 1e-15; a NaN becomes 1e-15.
double floor_precision(double v) { return v >= 1e-15 ? v : 1e-15; }

}  // namespace

Result<FittedBayesianRidge, MlError> fit_bayesian_ridge(const BayesianRidgeConfig& config,
                                                        MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  // A negative cap has to be refused before the cast to an unsigned type below, which would turn
  // it into a huge one.
  if (auto ok = core::check_count("max_iter", config.max_iter); !ok) return unexpected(ok.error());

  const std::size_t n = x.rows, p = x.cols;
  const double rows = static_cast<double>(n);
  std::vector<double> mean_x(p, 0.0);
  double mean_y = 0.0;
  Matrix xc = Matrix::copy_of(x);
  std::vector<double> yc = y.to_vector();
  // Centring takes the intercept out of the problem, so lambda does not shrink it. Without an
  // intercept the means stay 0 and the data is used as given.
  if (config.fit_intercept) {
    for (std::size_t i = 0; i < n; ++i) {
      mean_y += yc[i];
      for (std::size_t j = 0; j < p; ++j) mean_x[j] += xc(i, j);
    }
    mean_y /= rows;
    for (double& m : mean_x) m /= rows;
    for (std::size_t i = 0; i < n; ++i) {
      yc[i] -= mean_y;
      for (std::size_t j = 0; j < p; ++j) xc(i, j) -= mean_x[j];
    }
  }

  const Matrix gram = linalg::gram(xc);
  std::vector<double> b(p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = xc.row(i);
    for (std::size_t j = 0; j < p; ++j) b[j] += row[j] * yc[i];
  }
  auto decomposition = linalg::svd(gram);
  if (!decomposition) return unexpected(decomposition.error());
  // The Gram matrix is symmetric and positive semidefinite, so its singular values are its
  // eigenvalues. This is a reference into decomposition, which must outlive the loop.
  const std::vector<double>& eigen = decomposition->s;

  // Population variance of the centred targets, by a running mean.
  double running_mean = 0.0, squares = 0.0;
  // For targets -1 and 1 the deltas are -1 and 2, squares goes 0 then 2, and the variance is 2 / 2
  // = 1. Tracking the mean matters without an intercept, when yc still holds the raw targets.
  for (std::size_t i = 0; i < n; ++i) {
    const double delta = yc[i] - running_mean;
    running_mean += delta / static_cast<double>(i + 1);
    squares += delta * (yc[i] - running_mean);
  }
  // The floor on the variance caps the starting alpha at 1e10 when the targets are constant.
  double alpha = config.initial_alpha ? *config.initial_alpha
                                      : 1.0 / std::max(squares / rows, 1e-10);
  double lambda = config.initial_lambda ? *config.initial_lambda : 1.0;

  FittedBayesianRidge fitted;
  fitted.coef.assign(p, 0.0);
  fitted.n_features = p;
  const auto max_iter = static_cast<std::uint64_t>(config.max_iter);
  Matrix rhs(p, 1);
  // The posterior mean for the given precisions: (alpha·G + lambda·I)·coef = alpha·b.
  auto posterior_mean = [&](double a, double l) -> Result<void, MlError> {
    for (std::size_t j = 0; j < p; ++j) rhs(j, 0) = a * b[j];
    auto solution = linalg::solve_least_squares(posterior_precision(gram, a, l), rhs);
    if (!solution) return unexpected(solution.error());
    for (std::size_t j = 0; j < p; ++j) fitted.coef[j] = (*solution)(j, 0);
    return {};
  };
  std::vector<double> previous;
  // With max_iter 0 the loop is skipped: the coefficients stay 0 and sigma is computed at the
  // starting precisions.
  while (fitted.n_iter < max_iter) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(fitted.n_iter));
    if (auto ok = posterior_mean(alpha, lambda); !ok) return unexpected(ok.error());

    double gamma = 0.0;
    // The effective number of parameters: a direction the data determines well counts nearly 1, an
    // undetermined one 0. With alpha and lambda both 1, eigenvalues 3 and 0 give 0.75 + 0.
    for (double s : eigen) gamma += alpha * s / (lambda + alpha * s);
    double rss = 0.0, ww = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      double fit = 0.0;
      const auto row = xc.row(i);
      for (std::size_t j = 0; j < p; ++j) fit += row[j] * fitted.coef[j];
      rss += (yc[i] - fit) * (yc[i] - fit);
    }
    for (double c : fitted.coef) ww += c * c;
    // gamma, rss and ww were all taken at the old precisions, so neither update sees the other's
    // new value.
    alpha = floor_precision((rows - gamma + 2.0 * config.alpha_prior_shape) /
                            (rss + 2.0 * config.alpha_prior_rate));
    lambda = floor_precision((gamma + 2.0 * config.lambda_prior_shape) /
                             (ww + 2.0 * config.lambda_prior_rate));
    ++fitted.n_iter;
    // Converged when the coefficients moved by less than tol in total since the last
    // iteration: the precisions may still drift while the fit they give has settled.
    if (fitted.n_iter > 1 && internal::coefficient_change(previous, fitted.coef) < config.tol) break;
    previous = fitted.coef;
  }
  // The returned coefficients belong to the returned precisions.
  if (fitted.n_iter > 0) {
    // The loop changes the precisions after solving, which leaves coef one step behind them until
    // this solve.
    if (auto ok = posterior_mean(alpha, lambda); !ok) return unexpected(ok.error());
  }

  auto sigma = linalg::pinv(posterior_precision(gram, alpha, lambda));
  if (!sigma) return unexpected(sigma.error());
  fitted.sigma = std::move(*sigma);
  fitted.alpha = alpha;
  fitted.lambda = lambda;
  if (config.fit_intercept) {
    double dot = 0.0;
    for (std::size_t j = 0; j < p; ++j) dot += mean_x[j] * fitted.coef[j];
    // Expanding mean_y + (x - mean_x)·coef leaves this constant beside x·coef.
    fitted.intercept = mean_y - dot;
  }
  return fitted;
}

}  // namespace bayesian
}  // namespace verided::ml::linear


namespace verided::ml::linear {

// This fit takes no sample weights: the options are dropped.
FitResult fit_model(const BayesianRidgeConfig& config, MatrixView x, VectorView y,
                    const FitOptions&) {
  return internal::boxed(bayesian::fit_bayesian_ridge(config, x, y));
}

}  // namespace verided::ml::linear
