#include "ml/linear/elastic_net.hpp"

#include "ml/linear/internal/weighted_centring.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "ml/core/checks.hpp"
#include "ml/linalg/products.hpp"
#include "ml/linalg/solvers.hpp"

namespace verided::ml::linear {

namespace {

// Where the descent runs on the normal equations. Forming them costs about p/2 sweeps'
// multiply-adds, made at the speed of a matrix product, several times that of a sweep,
// which waits on memory; in exchange the centred column-major copy and every later pass
// over x are gone. With up to 64 features that is paid back within the first sweeps; the
// problem must be tall (the p × p products stand in for n × p values) and large enough for
// the difference to count.
bool takes_gram_route(const ElasticNetConfig& config, std::size_t n, std::size_t p) {
  constexpr std::size_t kMaxFeatures = 64, kTallRatio = 10, kLargeValues = 100'000;
  return config.fit_intercept && p > 0 && p <= kMaxFeatures && n >= kTallRatio * p &&
         n * p >= kLargeValues;
}

bool all_finite(const std::vector<double>& values, std::size_t count) {
  return std::all_of(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count),
                     [](double v) { return std::isfinite(v); });
}

Result<void, MlError> check_settings(const ElasticNetConfig& config) {
  if (auto ok = core::check_param_range("alpha", config.alpha, 0.0, std::nullopt); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = core::check_param_range("l1_ratio", config.l1_ratio, 0.0, 1.0); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = core::check_param_range("tol", config.tol, 0.0, std::nullopt); !ok) {
    return unexpected(ok.error());
  }
  return core::check_count("max_iter", config.max_iter);
}

// The descent over the centred copy of x, written column-major (it reads x a column at a
// time), so that it is the only copy, made in one pass and never filled with zeros first.
Result<linalg::CoordinateDescentResult, MlError> descend_on_columns(
    const ElasticNetConfig& config, MatrixView x, VectorView y, const internal::Means& means) {
  const std::size_t n = x.rows, p = x.cols;
  std::vector<double> y_c(n);
  for (std::size_t i = 0; i < n; ++i) y_c[i] = y[i] - means.y_mean;
  const auto columns = std::make_unique_for_overwrite<double[]>(n * p);
  constexpr std::size_t kRowsPerPass = 256;  // a block of rows stays in cache across columns
  for (std::size_t first = 0; first < n; first += kRowsPerPass) {
    const std::size_t last = std::min(n, first + kRowsPerPass);
    for (std::size_t j = 0; j < p; ++j) {
      double* column = columns.get() + j * n;
      for (std::size_t i = first; i < last; ++i) column[i] = x(i, j) - means.x_mean[j];
    }
  }
  const MatrixView x_c(columns.get(), n, p, 1, static_cast<std::ptrdiff_t>(n));
  return linalg::coordinate_descent(x_c, y_c, config.alpha, config.l1_ratio,
                                    static_cast<std::uint64_t>(config.max_iter), config.tol);
}

// The descent on the centred scatter of [x | y]: x_cᵀ·x_c, x_cᵀ·y_c and y_cᵀ·y_c.
Result<linalg::CoordinateDescentResult, MlError> descend_on_scatter(
    const ElasticNetConfig& config, const linalg::Scatter& scatter) {
  const std::size_t p = scatter.mean.size() - 1;
  const MatrixView all = scatter.matrix.view();
  const MatrixView gram(all.data, p, p, all.row_stride, all.col_stride);
  const VectorView xty(all.data + p, p, all.row_stride);
  return linalg::coordinate_descent_gram(gram, xty, scatter.matrix(p, p), config.alpha,
                                         config.l1_ratio,
                                         static_cast<std::uint64_t>(config.max_iter), config.tol);
}

}  // namespace

Result<FittedElasticNet, MlError> fit_elastic_net(const ElasticNetConfig& config, MatrixView x,
                                                  VectorView y, const core::FitOptions&) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows, p = x.cols;
  // With an intercept the pass that takes the column means (and on tall data the products)
  // also checks x: a value that is not finite carries into its column's mean, and only then
  // is x scanned for the message. y is not checked.
  std::optional<linalg::Scatter> scatter;
  internal::Means means;
  if (takes_gram_route(config, n, p)) {
    auto made = linalg::scatter_about_mean(x, y);
    if (!made) return unexpected(made.error());
    scatter = std::move(*made);
    means.x_mean.assign(scatter->mean.begin(), scatter->mean.end() - 1);
    means.y_mean = scatter->mean.back();
  } else {
    means = internal::means_of(x, y, config.fit_intercept);
  }
  if (!config.fit_intercept || !all_finite(means.x_mean, p)) {
    if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  }
  if (auto ok = check_settings(config); !ok) return unexpected(ok.error());

  auto solved = scatter ? descend_on_scatter(config, *scatter)
                        : descend_on_columns(config, x, y, means);
  if (!solved) return unexpected(solved.error());

  FittedElasticNet fitted;
  fitted.coef = std::move(solved->coef);
  fitted.n_iter = solved->n_iter;
  fitted.n_features = p;
  if (config.fit_intercept) {
    double dot = 0.0;
    for (std::size_t j = 0; j < p; ++j) dot += means.x_mean[j] * fitted.coef[j];
    fitted.intercept = means.y_mean - dot;
  }
  return fitted;
}

}  // namespace verided::ml::linear
