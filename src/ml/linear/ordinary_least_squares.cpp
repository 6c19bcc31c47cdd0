#include "ml/linear/ordinary_least_squares.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text_forms.hpp"
#include "ml/core/checks.hpp"
#include "ml/linalg/decomposition.hpp"

namespace verided::ml::linear {

namespace {

// One weight per row, each >= 0; with an intercept they must not all be 0 (the weighted
// means would be 0/0).
Result<void, MlError> check_sample_weight(const std::vector<double>& w, std::size_t rows,
                                          bool fit_intercept) {
  if (w.size() != rows) {
    return unexpected(MlError::shape_mismatch(fmt::format("X has {} samples", rows),
                                              fmt::format("sample_weight has {} samples", w.size())));
  }
  double sum = 0.0;
  for (double v : w) {
    if (!(v >= 0.0) || std::isinf(v)) {
      return unexpected(MlError::invalid_parameter(
          "sample_weight",
          fmt::format("must be finite and >= 0, got {}", verided::core::text_forms::float_display(v))));
    }
    sum += v;
  }
  if (fit_intercept && sum == 0.0) {
    return unexpected(MlError::invalid_parameter("sample_weight", "must not all be 0"));
  }
  return {};
}

// The problem the solve sees: x and y centred on their (weighted) means when an intercept is
// fitted, each row then scaled by the square root of its weight.
struct CentredProblem {
  Matrix x;
  Matrix y;  // n × 1
  std::vector<double> x_mean;
  double y_mean = 0.0;
};

CentredProblem centre(MatrixView x, VectorView y, const std::vector<double>* weights,
                      bool fit_intercept) {
  const std::size_t n = x.rows, p = x.cols;
  CentredProblem out{Matrix::copy_of(x), Matrix(n, 1), std::vector<double>(p, 0.0), 0.0};
  for (std::size_t i = 0; i < n; ++i) out.y(i, 0) = y[i];
  if (fit_intercept) {
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double w = weights ? (*weights)[i] : 1.0;
      total += w;
      out.y_mean += w * out.y(i, 0);
      for (std::size_t j = 0; j < p; ++j) out.x_mean[j] += w * out.x(i, j);
    }
    out.y_mean /= total;
    for (double& m : out.x_mean) m /= total;
    for (std::size_t i = 0; i < n; ++i) {
      out.y(i, 0) -= out.y_mean;
      for (std::size_t j = 0; j < p; ++j) out.x(i, j) -= out.x_mean[j];
    }
  }
  if (weights) {
    for (std::size_t i = 0; i < n; ++i) {
      const double s = std::sqrt((*weights)[i]);
      out.y(i, 0) *= s;
      for (std::size_t j = 0; j < p; ++j) out.x(i, j) *= s;
    }
  }
  return out;
}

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
