#include "ml/linear/glm.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/linalg/products.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/internal/record_model.hpp"
#include "ml/linear/logistic_solvers.hpp"

namespace verided::ml::linear::glm {

namespace {

// The unit Tweedie deviance of y against the mean mu; cases tried in this order.
double unit_deviance(double y, double mu, double power) {
  const double yp = std::max(y, 0.0);
  const double m = std::max(mu, 1e-15);
  if (std::abs(power) < 1e-12) return (yp - m) * (yp - m);
  if (std::abs(power - 1.0) < 1e-12) {
    return yp > 0.0 ? 2.0 * (yp * std::log(yp / m) - yp + m) : 2.0 * m;
  }
  if (std::abs(power - 2.0) < 1e-12) {
    return yp > 0.0 ? 2.0 * ((yp - m) / m - std::log(yp / m)) : -2.0 * std::log(m);
  }
  if (yp > 0.0) {
    return 2.0 * (std::pow(yp, 2.0 - power) / ((1.0 - power) * (2.0 - power)) -
                  yp * std::pow(m, 1.0 - power) / (1.0 - power) +
                  std::pow(m, 2.0 - power) / (2.0 - power));
  }
  return 2.0 * std::pow(m, 2.0 - power) / (2.0 - power);
}

}  // namespace

std::pair<double, std::vector<double>> objective(MatrixView x, VectorView y,
                                                 const std::vector<double>* sample_weight,
                                                 double power, double alpha, bool fit_intercept,
                                                 std::size_t p, std::span<const double> w) {
  const std::size_t n = x.rows;
  std::vector<double> grad(w.size(), 0.0);
  double deviance = 0.0, intercept_grad = 0.0;
  const double b = fit_intercept ? w[p] : 0.0;
  // x is taken in row blocks that stay in cache: a block's linear predictors (x_b·w), then
  // its share of the gradient (x_bᵀ·v), so each evaluation reads x from memory once.
  const MatrixView coef(w.data(), p, 1, 1, 1);
  const std::size_t block_rows = linalg::cache_block_rows(p);
  Matrix v;
  for (std::size_t first = 0; first < n; first += block_rows) {
    const std::size_t count = std::min(block_rows, n - first);
    const MatrixView block = linalg::row_block(x, first, count);
    const Matrix eta = linalg::multiply(block, coef);
    v = Matrix(count, 1);
    for (std::size_t r = 0; r < count; ++r) {
      const std::size_t i = first + r;
      const double mu = std::exp(std::min(std::max(eta(r, 0) + b, -30.0), 30.0));
      const double s = sample_weight ? (*sample_weight)[i] : 1.0;
      deviance += s * unit_deviance(y[i], mu, power);
      v(r, 0) = s * (std::pow(mu, 2.0 - power) - y[i] * std::pow(mu, 1.0 - power));
      intercept_grad += v(r, 0);
    }
    const Matrix share = linalg::multiply(block.transposed(), v.view());
    for (std::size_t j = 0; j < p; ++j) grad[j] += share(j, 0);
  }
  const double rows = static_cast<double>(n);
  double penalty = 0.0;
  for (std::size_t j = 0; j < p; ++j) {
    penalty += w[j] * w[j];
    grad[j] = grad[j] / rows + alpha * w[j];
  }
  if (fit_intercept) grad[p] = intercept_grad / rows;
  return {alpha * penalty / 2.0 + deviance / (2.0 * rows), std::move(grad)};
}

Result<FittedGlm, MlError> fit(const TweedieRegressorConfig& config, MatrixView x, VectorView y,
                               const core::FitOptions& options) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (config.power >= 1.0) {
    for (std::size_t i = 0; i < y.size; ++i) {
      if (y[i] < 0.0) {
        return unexpected(MlError::invalid_input(
            "y must be non-negative for Poisson/Gamma/Tweedie with power >= 1"));
      }
    }
  }
  if (auto ok = core::check_count("max_iter", config.max_iter); !ok) return unexpected(ok.error());
  const std::vector<double>* weights =
      options.sample_weight ? &*options.sample_weight : nullptr;
  if (weights && weights->size() != x.rows) {
    return unexpected(MlError::shape_mismatch(
        fmt::format("X has {} samples", x.rows),
        fmt::format("sample_weight has {} samples", weights->size())));
  }

  const std::size_t p = x.cols;
  const std::size_t size = p + (config.fit_intercept ? 1 : 0);
  FittedGlm fitted;
  fitted.n_features = p;
  std::vector<double> w(size, 0.0);
  if (config.max_iter > 0) {
    // Rows are read many times over; a strided view is copied once.
    const bool packed = x.col_stride == 1 && x.row_stride == static_cast<std::ptrdiff_t>(p);
    const Matrix copy = packed ? Matrix() : Matrix::copy_of(x);
    const MatrixView data = packed ? x : copy.view();
    auto solved = logistic::lbfgs_minimize(
        [&](std::span<const double> point) {
          return objective(data, y, weights, config.power, config.alpha, config.fit_intercept, p,
                           point);
        },
        size, static_cast<std::uint64_t>(config.max_iter), config.tol);
    w = std::move(solved.theta);
    fitted.n_iter = solved.iterations;
  }
  fitted.coef.assign(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(p));
  fitted.intercept = config.fit_intercept ? w[p] : 0.0;
  return fitted;
}

}  // namespace verided::ml::linear::glm


namespace verided::ml::linear {

namespace {

template <class Config>
TweedieRegressorConfig as_tweedie(const Config& config) {
  return {Config::kPower, config.alpha, config.max_iter, config.tol, config.fit_intercept};
}

}  // namespace

FitResult fit_model(const PoissonRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  return internal::boxed(glm::fit(as_tweedie(config), x, y, options));
}

FitResult fit_model(const GammaRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  return internal::boxed(glm::fit(as_tweedie(config), x, y, options));
}

FitResult fit_model(const TweedieRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions& options) {
  return internal::boxed(glm::fit(config, x, y, options));
}

}  // namespace verided::ml::linear
