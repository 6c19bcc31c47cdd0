#include "ml/linear/robust.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/centring.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linalg/products.hpp"
#include "ml/linear/records.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/internal/record_model.hpp"

namespace verided::ml::linear {

Result<std::vector<double>, MlError> predict(const FittedHuberRegressor& model, MatrixView x) {
  return predict_linear(model.coef, model.intercept, model.n_features, x);
}

namespace robust {

double median_sorted(std::span<const double> sorted) {
  const std::size_t n = sorted.size();
  if (n == 0) return 0.0;
  if (n % 2 == 1) return sorted[n / 2];
  return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

void sort_ascending(std::span<double> values) {
  std::sort(values.begin(), values.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
  });
}

namespace {

double residual(MatrixView x, VectorView y, std::size_t i, const std::vector<double>& coef,
                double intercept) {
  double fit = 0.0;
  for (std::size_t j = 0; j < x.cols; ++j) fit += x(i, j) * coef[j];
  return y[i] - (fit + intercept);
}

}  // namespace

namespace {

Result<FittedHuberRegressor, MlError> fit_huber_about(const HuberRegressorConfig& config,
                                                      MatrixView x, VectorView y);

}  // namespace

// With an intercept the iterations run on rows less their column centres and the intercept
// takes the centres back at the end: the fit is the same, but on rows shifted by 1e9 the raw
// residuals would cancel terms of 1e9 times the coefficients and end with non-finite ones.
Result<FittedHuberRegressor, MlError> fit_huber(const HuberRegressorConfig& config, MatrixView x,
                                                VectorView y) {
  if (!config.fit_intercept || !core::check_finite(x)) return fit_huber_about(config, x, y);
  const std::vector<double> centres = core::column_centres(x);
  const Matrix centred = core::centred_rows(x, centres);
  // Rows of opposite sign near the largest double overflow when centred: taken as they are.
  if (!core::check_finite(centred)) return fit_huber_about(config, x, y);
  auto fitted = fit_huber_about(config, centred, y);
  if (!fitted) return fitted;
  for (std::size_t j = 0; j < centres.size() && j < fitted->coef.size(); ++j)
    fitted->intercept -= centres[j] * fitted->coef[j];
  return fitted;
}

namespace {

Result<FittedHuberRegressor, MlError> fit_huber_about(const HuberRegressorConfig& config,
                                                      MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (config.epsilon <= 1.0) {
    return unexpected(MlError::invalid_parameter("epsilon", "must be > 1.0"));
  }
  if (auto ok = core::check_count("max_iter", config.max_iter); !ok) return unexpected(ok.error());

  const std::size_t n = x.rows, p = x.cols;
  FittedHuberRegressor fitted;
  fitted.n_features = p;
  fitted.coef.assign(p, 0.0);
  if (config.fit_intercept) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += y[i];
    fitted.intercept = sum / static_cast<double>(n);
  }

  const auto max_iter = static_cast<std::uint64_t>(config.max_iter);
  std::vector<double> r(n), sorted(n), q(n), previous(p);
  Matrix xw(n, p), a(p, p), rhs(p, 1);
  std::vector<double> yw(n), mean_x(p);
  for (std::uint64_t it = 1; it <= max_iter; ++it) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(it - 1));
    previous = fitted.coef;
    for (std::size_t i = 0; i < n; ++i) {
      r[i] = residual(x, y, i, fitted.coef, fitted.intercept);
      sorted[i] = std::abs(r[i]);
    }
    // The upper middle absolute residual for an even count: no averaging. Only that one
    // order statistic is read, so it is selected rather than sorted for.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2), sorted.end(),
                     [](double a, double b) {
                       if (std::isnan(a)) return false;
                       return std::isnan(b) || a < b;
                     });
    fitted.scale = std::max(sorted[n / 2] / 0.6745, 1e-10);
    for (std::size_t i = 0; i < n; ++i) {
      const double scaled = std::abs(r[i] / fitted.scale);
      q[i] = std::sqrt(scaled <= config.epsilon ? 1.0 : config.epsilon / scaled);
    }
    // Weighted rows, centred on the plain means of the weighted values.
    double mean_y = 0.0;
    std::fill(mean_x.begin(), mean_x.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      yw[i] = y[i] * q[i];
      for (std::size_t j = 0; j < p; ++j) xw(i, j) = x(i, j) * q[i];
      if (config.fit_intercept) {
        mean_y += yw[i];
        for (std::size_t j = 0; j < p; ++j) mean_x[j] += xw(i, j);
      }
    }
    if (config.fit_intercept) {
      mean_y /= static_cast<double>(n);
      for (double& m : mean_x) m /= static_cast<double>(n);
      for (std::size_t i = 0; i < n; ++i) {
        yw[i] -= mean_y;
        for (std::size_t j = 0; j < p; ++j) xw(i, j) -= mean_x[j];
      }
    }
    // Ridge normal equations (xᵀx + alpha·I) coef = xᵀy.
    a = linalg::gram(xw);
    std::fill(rhs.values().begin(), rhs.values().end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const auto row = xw.row(i);
      for (std::size_t j = 0; j < p; ++j) rhs(j, 0) += row[j] * yw[i];
    }
    for (std::size_t j = 0; j < p; ++j) a(j, j) += config.alpha;
    auto solution = linalg::solve_least_squares(a, rhs);
    if (!solution) return unexpected(solution.error());
    for (std::size_t j = 0; j < p; ++j) fitted.coef[j] = (*solution)(j, 0);
    if (config.fit_intercept) {
      double dot = 0.0;
      for (std::size_t j = 0; j < p; ++j) dot += mean_x[j] * fitted.coef[j];
      fitted.intercept = mean_y - dot;
    }
    double change = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      const double d = std::abs(fitted.coef[j] - previous[j]);
      if (d > change) change = d;  // a NaN difference is passed over
    }
    fitted.n_iter = it;
    if (change < config.tol) break;
  }

  fitted.outliers.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double scaled = std::abs(residual(x, y, i, fitted.coef, fitted.intercept) / fitted.scale);
    fitted.outliers[i] = scaled > config.epsilon;
  }
  return fitted;
}

}  // namespace

}  // namespace robust
}  // namespace verided::ml::linear


namespace verided::ml::linear {

// This fit takes no sample weights: the options are dropped.
FitResult fit_model(const HuberRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions&) {
  return internal::boxed(robust::fit_huber(config, x, y));
}

}  // namespace verided::ml::linear
