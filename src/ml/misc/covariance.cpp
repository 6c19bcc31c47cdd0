#include "ml/misc/covariance.hpp"

#include <fmt/format.h>
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/linalg/decomposition.hpp"

namespace verided::ml::misc {

using core::MlError;

namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

RowMajor centred_copy(MatrixView x, const std::vector<double>& location) {
  RowMajor out(x.rows, x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) out(i, j) = x(i, j) - location[j];
  }
  return out;
}

Matrix to_matrix(const RowMajor& a) {
  Matrix out(static_cast<std::size_t>(a.rows()), static_cast<std::size_t>(a.cols()));
  std::copy(a.data(), a.data() + a.size(), out.values().begin());
  return out;
}

std::vector<double> column_means(MatrixView x) {
  std::vector<double> means(x.cols, 0.0);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) means[j] += x(i, j);
  }
  for (double& m : means) m /= static_cast<double>(x.rows);
  return means;
}

// Cross-product of the centred rows over `divisor`.
RowMajor scatter(const RowMajor& centred, double divisor) {
  RowMajor s(centred.cols(), centred.cols());
  s.noalias() = centred.transpose() * centred;
  s /= divisor;
  return s;
}

Result<void, MlError> check_two_samples(MatrixView x, const char* name) {
  if (auto ok = core::check_finite(x); !ok) return ok;
  if (x.rows < 2) {
    return unexpected(MlError::invalid_input(fmt::format("{} requires at least 2 samples", name)));
  }
  return {};
}

// Mean and covariance of the listed rows (divided by l - 1 unless l is 1). While subsets are
// searched, a ridge of 1e-10 times the mean variance sits on the diagonal so that a degenerate
// subset still has a usable determinant; it is relative, so rows scaled by 1e-20 are not
// swamped by it and a constant column does not get a precision of 1e10. The covariance that
// is reported carries no ridge.
struct SubsetStats {
  std::vector<double> mean;
  Matrix cov;
};

Matrix subset_covariance(MatrixView x, const std::vector<std::size_t>& rows,
                         const std::vector<double>& centre, bool with_ridge = true) {
  const std::size_t p = x.cols;
  RowMajor centred(rows.size(), p);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t j = 0; j < p; ++j) centred(r, j) = x(rows[r], j) - centre[j];
  }
  const double divisor = rows.size() == 1 ? 1.0 : static_cast<double>(rows.size() - 1);
  Matrix cov = to_matrix(scatter(centred, divisor));
  if (!with_ridge || p == 0) return cov;
  double trace = 0.0;
  for (std::size_t j = 0; j < p; ++j) trace += cov(j, j);
  const double mean_variance = trace / static_cast<double>(p);
  const bool spread = mean_variance > 0.0 && std::isfinite(mean_variance);
  const double ridge = spread ? 1e-10 * mean_variance : 1e-10;
  for (std::size_t j = 0; j < p; ++j) cov(j, j) += ridge;
  return cov;
}

SubsetStats subset_stats(MatrixView x, const std::vector<std::size_t>& rows) {
  std::vector<double> mean(x.cols, 0.0);
  for (std::size_t r : rows) {
    for (std::size_t j = 0; j < x.cols; ++j) mean[j] += x(r, j);
  }
  for (double& m : mean) m /= static_cast<double>(rows.size());
  Matrix cov = subset_covariance(x, rows, mean);
  return {std::move(mean), std::move(cov)};
}

// The size of the variances, for tolerances that must not depend on the units: the mean
// diagonal entry of S, or 1 when that is 0 or not finite.
double covariance_scale(const Matrix& s) {
  const std::size_t p = s.rows();
  double trace = 0.0;
  for (std::size_t j = 0; j < p; ++j) trace += s(j, j);
  const double mean = p == 0 ? 0.0 : trace / static_cast<double>(p);
  return mean > 0.0 && std::isfinite(mean) ? mean : 1.0;
}

}  // namespace

core::ParamMap EmpiricalCovarianceConfig::params() const {
  return {{"assume_centered", assume_centered}};
}
core::ParamMap LedoitWolfConfig::params() const {
  return {{"assume_centered", assume_centered},
          {"block_size", verided::core::saturating_narrow<std::int64_t>(block_size)}};
}
core::ParamMap GraphicalLassoConfig::params() const {
  return {{"alpha", alpha},
          {"assume_centered", assume_centered},
          {"max_iter", verided::core::saturating_narrow<std::int64_t>(max_iter)},
          {"tol", tol}};
}
core::ParamMap MinCovDetConfig::params() const { return {{"assume_centered", assume_centered}}; }

std::pair<Matrix, std::vector<double>> empirical_covariance(MatrixView x, bool assume_centered) {
  std::vector<double> location =
      assume_centered ? std::vector<double>(x.cols, 0.0) : column_means(x);
  const RowMajor centred = centred_copy(x, location);
  return {to_matrix(scatter(centred, static_cast<double>(x.rows - 1))), std::move(location)};
}

std::vector<double> mahalanobis(MatrixView x, const std::vector<double>& location,
                                MatrixView precision) {
  std::vector<double> out(x.rows, 0.0);
  if (x.cols == 0) return out;
  const RowMajor centred = centred_copy(x, location);
  RowMajor p(precision.rows, precision.cols);
  for (std::size_t i = 0; i < precision.rows; ++i) {
    for (std::size_t j = 0; j < precision.cols; ++j) p(i, j) = precision(i, j);
  }
  const RowMajor projected = centred * p;
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double q =
        projected.row(static_cast<Eigen::Index>(i)).dot(centred.row(static_cast<Eigen::Index>(i)));
    // A negative or NaN form (a precision that is not positive definite) counts as 0.
    out[i] = std::sqrt(std::max(0.0, q));
  }
  return out;
}

Result<FittedEmpiricalCovariance, MlError> fit_empirical_covariance(
    const EmpiricalCovarianceConfig& config, MatrixView x) {
  if (auto ok = check_two_samples(x, "EmpiricalCovariance"); !ok) return unexpected(ok.error());
  auto [s, location] = empirical_covariance(x, config.assume_centered);
  auto precision = linalg::pinv_relative(s);
  if (!precision) return unexpected(precision.error());
  return FittedEmpiricalCovariance{std::move(s), std::move(location), std::move(*precision),
                                   x.cols};
}

Result<FittedLedoitWolf, MlError> fit_ledoit_wolf(const LedoitWolfConfig& config, MatrixView x) {
  if (auto ok = check_two_samples(x, "LedoitWolf"); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows, p = x.cols;
  std::vector<double> location =
      config.assume_centered ? std::vector<double>(p, 0.0) : column_means(x);
  const RowMajor centred = centred_copy(x, location);
  const RowMajor s = scatter(centred, static_cast<double>(n - 1));
  const double pd = static_cast<double>(p);
  const double mu = s.trace() / pd;
  double d2 = 0.0;
  for (Eigen::Index i = 0; i < s.rows(); ++i) {
    for (Eigen::Index j = 0; j < s.cols(); ++j) {
      const double v = i == j ? s(i, j) - mu : s(i, j);
      d2 += v * v;
    }
  }
  d2 /= pd;
  // Σ_rows Σ_ij (x_i x_j - S_ij)² expands to Σ_rows (Σ_i x_i²)² - 2 Σ_ij C_ij S_ij + n Σ_ij S_ij²
  // with C the raw cross-product, so no n·p² loop over the rows is needed.
  const RowMajor cross = centred.transpose() * centred;
  const double row_norms = centred.rowwise().squaredNorm().squaredNorm();
  const double dn = static_cast<double>(n);
  double b2 = row_norms - 2.0 * cross.cwiseProduct(s).sum() + dn * s.squaredNorm();
  b2 /= dn * dn * pd;
  double shrinkage = 1.0;
  if (std::abs(d2) >= 1e-300) shrinkage = std::clamp(b2 / d2, 0.0, 1.0);
  RowMajor shrunk = (1.0 - shrinkage) * s;
  shrunk.diagonal().array() += shrinkage * mu;
  Matrix covariance = to_matrix(shrunk);
  auto precision = linalg::pinv_relative(covariance);
  if (!precision) return unexpected(precision.error());
  return FittedLedoitWolf{std::move(covariance), std::move(location), std::move(*precision),
                          shrinkage, p};
}

Result<FittedGraphicalLasso, MlError> fit_graphical_lasso(const GraphicalLassoConfig& config,
                                                          MatrixView x) {
  if (auto ok = check_two_samples(x, "GraphicalLasso"); !ok) return unexpected(ok.error());
  const double alpha = config.alpha;
  if (alpha < 0) return unexpected(MlError::invalid_parameter("alpha", "must be >= 0"));
  auto [s, location] = empirical_covariance(x, config.assume_centered);
  const std::size_t p = x.cols;
  if (std::abs(alpha) < 1e-15) {
    auto precision = linalg::pinv_relative(s);
    if (!precision) return unexpected(precision.error());
    return FittedGraphicalLasso{std::move(s), std::move(*precision), std::move(location), 0, p};
  }
  // The penalty is on the off-diagonal entries only, so W keeps S's diagonal. Adding alpha
  // there as well would be a ridge of absolute size: on rows of 1e-20 (S of 1e-40) it
  // swamps every variance and the precision becomes 1/alpha times the identity.
  Matrix w = s;
  const double scale = covariance_scale(s);
  Matrix theta(p, p, 0.0);
  for (std::size_t j = 0; j < p; ++j) theta(j, j) = 1.0;
  const std::uint64_t cap = std::min<std::uint64_t>(config.max_iter, 100000);
  const std::size_t q = p == 0 ? 0 : p - 1;
  std::vector<std::size_t> others(q);
  Matrix w11(q, q);
  std::vector<double> s12(q), beta(q), w12(q);
  std::uint64_t sweeps = 0;
  while (sweeps < cap) {
    const Matrix w_old = w;
    for (std::size_t j = 0; j < p; ++j) {
      for (std::size_t k = 0, m = 0; k < p; ++k) {
        if (k != j) others[m++] = k;
      }
      for (std::size_t a = 0; a < q; ++a) {
        for (std::size_t b = 0; b < q; ++b) w11(a, b) = w(others[a], others[b]);
        s12[a] = s(others[a], j);
      }
      std::fill(beta.begin(), beta.end(), 0.0);
      for (std::uint64_t inner = 0; inner < cap; ++inner) {
        double largest = 0.0;
        for (std::size_t k = 0; k < q; ++k) {
          double r = s12[k];
          for (std::size_t m = 0; m < q; ++m) {
            if (m != k) r -= w11(k, m) * beta[m];
          }
          const double t = r > alpha ? r - alpha : (r < -alpha ? r + alpha : 0.0);
          // A constant column has no variance to regress on: its coefficient stays 0.
          const double next = w11(k, k) > 0.0 ? t / w11(k, k) : 0.0;
          largest = std::max(largest, std::abs(next - beta[k]));
          beta[k] = next;
        }
        if (largest < config.tol) break;
      }
      double dot = 0.0;
      for (std::size_t a = 0; a < q; ++a) {
        double v = 0.0;
        for (std::size_t b = 0; b < q; ++b) v += w11(a, b) * beta[b];
        w12[a] = v;
        dot += v * beta[a];
        w(others[a], j) = v;
        w(j, others[a]) = v;
      }
      // A conditional variance at rounding level of the covariance's scale is none: the
      // precision gives it 0, as the pseudo-inverse does, rather than 1 / rounding noise.
      const double denom = w(j, j) - dot;
      const double t = denom > 1e-15 * scale ? 1.0 / denom : 0.0;
      for (std::size_t a = 0; a < q; ++a) {
        theta(others[a], j) = -t * beta[a];
        theta(j, others[a]) = -t * beta[a];
      }
      theta(j, j) = t;
    }
    double delta = 0.0;
    for (std::size_t i = 0; i < w.values().size(); ++i) {
      delta = std::max(delta, std::abs(w.values()[i] - w_old.values()[i]));
    }
    ++sweeps;
    if (delta < config.tol * scale) break;  // tol is relative to the variances' size
  }
  return FittedGraphicalLasso{std::move(w), std::move(theta), std::move(location), sweeps, p};
}

Result<FittedMinCovDet, MlError> fit_min_cov_det(const MinCovDetConfig& config, MatrixView x) {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows, p = x.cols;
  if (n < p + 1) {
    return unexpected(MlError::invalid_input(
        fmt::format("MinCovDet requires n_samples ({}) >= n_features + 1 ({})", n, p + 1)));
  }
  std::size_t h = 0;
  if (config.support_fraction) {
    const double f = *config.support_fraction;
    if (!(f >= 0.5 && f <= 1.0)) {
      return unexpected(MlError::invalid_parameter("support_fraction", "must be in [0.5, 1.0]"));
    }
    h = verided::core::saturating_cast<std::size_t>(std::ceil(f * static_cast<double>(n)));
  } else {
    h = (n + p + 1) / 2;
  }
  h = std::min(std::max(h, p + 1), n);

  auto rng = core::make_rng(config.random_state);
  std::vector<std::size_t> best(h);
  std::iota(best.begin(), best.end(), std::size_t{0});
  double best_det = std::numeric_limits<double>::infinity();
  const std::size_t trials = std::min<std::size_t>(n, 10);
  std::vector<std::size_t> permutation(n);
  std::vector<std::size_t> by_distance(n);
  for (std::size_t trial = 0; trial < trials; ++trial) {
    std::iota(permutation.begin(), permutation.end(), std::size_t{0});
    core::draws::shuffle(rng, permutation);
    std::vector<std::size_t> current(
        permutation.begin(), permutation.begin() + static_cast<std::ptrdiff_t>(std::min(n, p + 1)));
    for (int step = 0; step < 30; ++step) {
      const auto stats = subset_stats(x, current);
      auto precision = linalg::pinv_relative(stats.cov);
      if (!precision) break;
      const auto d = mahalanobis(x, stats.mean, *precision);
      std::iota(by_distance.begin(), by_distance.end(), std::size_t{0});
      std::stable_sort(by_distance.begin(), by_distance.end(),
                       [&](std::size_t a, std::size_t b) { return d[a] < d[b]; });
      std::vector<std::size_t> next(by_distance.begin(),
                                    by_distance.begin() + static_cast<std::ptrdiff_t>(h));
      if (next == current) break;
      current = std::move(next);
    }
    // Subsets are ranked by the logarithm of their determinant: the determinant itself
    // underflows to 0 for every subset of small rows and overflows for large ones.
    const auto stats = subset_stats(x, current);
    const auto [sign, log_det] = linalg::slogdet(stats.cov.view());
    const double value = sign < 0.0 ? std::numeric_limits<double>::infinity() : log_det;
    if (value < best_det) {
      best = current;
      best_det = value;
    }
  }

  std::vector<double> location(p, 0.0);
  if (!config.assume_centered) location = subset_stats(x, best).mean;
  Matrix covariance = subset_covariance(x, best, location, false);
  auto precision = linalg::pinv_relative(covariance);
  if (!precision) return unexpected(precision.error());
  std::vector<bool> support(n, false);
  for (std::size_t i : best) support[i] = true;
  return FittedMinCovDet{std::move(support), std::move(location), std::move(covariance),
                         std::move(*precision), p};
}

}  // namespace verided::ml::misc
