#include "ml/linear/elastic_net.hpp"

#include "ml/linear/internal/weighted_centring.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ml/core/checks.hpp"
#include "ml/linalg/solvers.hpp"

namespace verided::ml::linear {

Result<FittedElasticNet, MlError> fit_elastic_net(const ElasticNetConfig& config, MatrixView x,
                                                  VectorView y, const core::FitOptions&) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  // With an intercept the pass that takes the column means also checks x: a value that is
  // not finite carries into its column's mean, and only then is x scanned for the message.
  const auto [x_mean, y_mean] = internal::means_of(x, y, config.fit_intercept);
  if (!config.fit_intercept ||
      !std::all_of(x_mean.begin(), x_mean.end(), [](double m) { return std::isfinite(m); })) {
    if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  }
  if (auto ok = core::check_param_range("alpha", config.alpha, 0.0, std::nullopt); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = core::check_param_range("l1_ratio", config.l1_ratio, 0.0, 1.0); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = core::check_param_range("tol", config.tol, 0.0, std::nullopt); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = core::check_count("max_iter", config.max_iter); !ok) return unexpected(ok.error());

  const std::size_t n = x.rows, p = x.cols;
  std::vector<double> y_c(n);
  for (std::size_t i = 0; i < n; ++i) y_c[i] = y[i] - y_mean;
  // The descent reads x a column at a time: the centred copy is written column-major, so
  // that it is the only copy, made in one pass (and never filled with zeros first).
  const auto columns = std::make_unique_for_overwrite<double[]>(n * p);
  constexpr std::size_t kRowsPerPass = 256;  // a block of rows stays in cache across columns
  for (std::size_t first = 0; first < n; first += kRowsPerPass) {
    const std::size_t last = std::min(n, first + kRowsPerPass);
    for (std::size_t j = 0; j < p; ++j) {
      double* column = columns.get() + j * n;
      for (std::size_t i = first; i < last; ++i) column[i] = x(i, j) - x_mean[j];
    }
  }
  const MatrixView x_c(columns.get(), n, p, 1, static_cast<std::ptrdiff_t>(n));
  auto solved = linalg::coordinate_descent(x_c, y_c, config.alpha, config.l1_ratio,
                                           static_cast<std::uint64_t>(config.max_iter),
                                           config.tol);
  if (!solved) return unexpected(solved.error());

  FittedElasticNet fitted;
  fitted.coef = std::move(solved->coef);
  fitted.n_iter = solved->n_iter;
  fitted.n_features = p;
  if (config.fit_intercept) {
    double dot = 0.0;
    for (std::size_t j = 0; j < p; ++j) dot += x_mean[j] * fitted.coef[j];
    fitted.intercept = y_mean - dot;
  }
  return fitted;
}

}  // namespace verided::ml::linear
