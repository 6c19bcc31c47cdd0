#include "ml/misc/covariance.hpp"

#include <fmt/format.h>
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "core/saturating.hpp"
#include "ml/core/centring.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"
#include "ml/core/special_functions.hpp"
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
// searched, a ridge sits on the diagonal so that a degenerate subset still has a usable
// determinant: 1e-10 times the mean variance of the whole sample, so rows scaled by 1e-20 are
// not swamped by it and a constant column does not get a precision of 1e10. It is the same
// for every subset: a ridge taken from each subset's own spread would enter the determinant
// of a constant column and favour subsets of small trace over those of small volume. The
// covariances that are reported carry no ridge.
struct SubsetStats {
  std::vector<double> mean;
  Matrix cov;
};

RowMajor centred_subset(MatrixView x, const std::vector<std::size_t>& rows,
                        const std::vector<double>& centre) {
  RowMajor centred(rows.size(), x.cols);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t j = 0; j < x.cols; ++j) centred(r, j) = x(rows[r], j) - centre[j];
  }
  return centred;
}

double search_ridge(MatrixView x) {
  if (x.cols == 0 || x.rows < 2) return 1e-10;
  const std::vector<double> centres = core::column_centres(x);
  double total = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t j = 0; j < x.cols; ++j) total += (x(i, j) - centres[j]) * (x(i, j) - centres[j]);
  const double mean_variance = total / static_cast<double>((x.rows - 1) * x.cols);
  return mean_variance > 0.0 && std::isfinite(mean_variance) ? 1e-10 * mean_variance : 1e-10;
}

Matrix subset_covariance(MatrixView x, const std::vector<std::size_t>& rows,
                         const std::vector<double>& centre, double ridge) {
  const double divisor = rows.size() == 1 ? 1.0 : static_cast<double>(rows.size() - 1);
  Matrix cov = to_matrix(scatter(centred_subset(x, rows, centre), divisor));
  for (std::size_t j = 0; j < x.cols; ++j) cov(j, j) += ridge;
  return cov;
}

std::vector<double> subset_mean(MatrixView x, const std::vector<std::size_t>& rows) {
  std::vector<double> mean(x.cols, 0.0);
  for (std::size_t r : rows) {
    for (std::size_t j = 0; j < x.cols; ++j) mean[j] += x(r, j);
  }
  for (double& m : mean) m /= static_cast<double>(rows.size());
  return mean;
}

SubsetStats subset_stats(MatrixView x, const std::vector<std::size_t>& rows, double ridge) {
  std::vector<double> mean = subset_mean(x, rows);
  Matrix cov = subset_covariance(x, rows, mean, ridge);
  return {std::move(mean), std::move(cov)};
}

// The squared distances of every row from `location` under `precision`; a negative or NaN
// form (a precision that is not positive definite) counts as 0.
std::vector<double> squared_distances(MatrixView x, const std::vector<double>& location,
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
    out[i] = std::max(0.0, q);
  }
  return out;
}

// --- The minimum covariance determinant search (FastMCD) ----------------------------------

// Random starts, each refined by two C-steps; the best few are refined to convergence. Thirty
// starts miss the best pair of four blobs on one seed in four; a hundred cost little more
// than the final refinements.
constexpr std::size_t kStarts = 100;
constexpr std::size_t kRefined = 10;
constexpr int kFirstSteps = 2;
constexpr int kMaxSteps = 30;

Result<std::size_t, MlError> support_size(const MinCovDetConfig& config, std::size_t n,
                                          std::size_t p) {
  std::size_t h = 0;
  if (config.support_fraction) {
    const double f = *config.support_fraction;
    if (!(f >= 0.5 && f <= 1.0)) {
      return unexpected(MlError::invalid_parameter("support_fraction", "must be in [0.5, 1.0]"));
    }
    h = verided::core::saturating_cast<std::size_t>(std::ceil(f * static_cast<double>(n)));
  } else {
    h = (n + p + 2) / 2;  // (n + p + 1) / 2 rounded up
  }
  return std::min(std::max(h, p + 1), n);
}

// A subset and the logarithm of its covariance's determinant. Subsets are ranked by the
// logarithm: the determinant itself underflows to 0 for every subset of small rows and
// overflows for large ones.
struct Candidate {
  std::vector<std::size_t> rows;  // ascending
  double log_det = std::numeric_limits<double>::infinity();
};

double log_det_of(MatrixView x, const std::vector<std::size_t>& rows, double ridge) {
  const auto stats = subset_stats(x, rows, ridge);
  const auto [sign, log_det] = linalg::slogdet(stats.cov.view());
  return sign < 0.0 ? std::numeric_limits<double>::infinity() : log_det;
}

// One concentration step: the h rows nearest the subset's mean under its covariance, in
// ascending order; nullopt when the covariance has no pseudo-inverse.
std::optional<std::vector<std::size_t>> concentrate(MatrixView x, const std::vector<std::size_t>& rows,
                                                    std::size_t h, double ridge) {
  const auto stats = subset_stats(x, rows, ridge);
  auto precision = linalg::pinv_relative(stats.cov);
  if (!precision) return std::nullopt;
  const auto d = squared_distances(x, stats.mean, *precision);
  std::vector<std::size_t> order(x.rows);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d[a] < d[b]; });
  order.resize(h);
  std::sort(order.begin(), order.end());
  return order;
}

// C-steps never raise the determinant; they stop when the subset repeats, or at an
// interrupt (which the search then reports).
Candidate refine(MatrixView x, std::vector<std::size_t> rows, std::size_t h, double ridge, int max_steps) {
  for (int step = 0; step < max_steps; ++step) {
    if (core::interrupt_requested()) break;
    auto next = concentrate(x, rows, h, ridge);
    if (!next || *next == rows) break;
    rows = std::move(*next);
  }
  const double log_det = log_det_of(x, rows, ridge);
  return {std::move(rows), log_det};
}

// Rousseeuw & Van Driessen's search: each start is a random subset of p + 1 rows; after two
// C-steps the ten lowest determinants are refined until they repeat, and the lowest wins
// (ties keep the earlier start).
Result<std::vector<std::size_t>, MlError> best_subset(MatrixView x, std::size_t h, core::ChaChaRng& rng) {
  const std::size_t n = x.rows, p = x.cols;
  const double ridge = search_ridge(x);
  std::vector<std::size_t> permutation(n);
  std::vector<Candidate> started;
  started.reserve(kStarts);
  for (std::size_t start = 0; start < kStarts; ++start) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(start));
    std::iota(permutation.begin(), permutation.end(), std::size_t{0});
    core::draws::shuffle(rng, permutation);
    std::vector<std::size_t> rows(permutation.begin(),
                                  permutation.begin() + static_cast<std::ptrdiff_t>(std::min(n, p + 1)));
    std::sort(rows.begin(), rows.end());
    started.push_back(refine(x, std::move(rows), h, ridge, kFirstSteps));
  }
  std::stable_sort(started.begin(), started.end(),
                   [](const Candidate& a, const Candidate& b) { return a.log_det < b.log_det; });
  started.resize(std::min(started.size(), kRefined));
  Candidate best;
  for (auto& candidate : started) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(kStarts));
    Candidate refined = refine(x, std::move(candidate.rows), h, ridge, kMaxSteps);
    if (best.rows.empty() || refined.log_det < best.log_det) best = std::move(refined);
  }
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(kStarts));
  return std::move(best.rows);
}

// The mean of the listed rows (zeros when assumed centred) and their covariance about it,
// divided by the number of rows: the form the consistency factors below are derived for.
struct Estimate {
  std::vector<double> location;
  Matrix covariance;
};

Estimate support_estimate(MatrixView x, const std::vector<std::size_t>& rows, bool assume_centered) {
  std::vector<double> location = assume_centered ? std::vector<double>(x.cols, 0.0) : subset_mean(x, rows);
  Matrix covariance = to_matrix(scatter(centred_subset(x, rows, location), static_cast<double>(rows.size())));
  return {std::move(location), std::move(covariance)};
}

// Consistency at the normal model (Croux & Haesbroeck). Keeping the share a of a normal
// sample nearest its centre keeps the rows of squared distance below q = the chi-square
// a-quantile, and shrinks their covariance by P(chi2 with p + 2 degrees of freedom <= q) / a;
// the raw distances (a = h / n) are rescaled by the inverse of that, and the reweighted
// covariance (a = 0.975) is scaled by it. The factor is fixed by a and p rather than read off
// the distances' median: the median of a contaminated sample, or of several clusters, falls
// among the rows the raw support leaves out, and dividing by it lets many of them back in.
double consistency_factor(double share, std::size_t p) {
  if (share >= 1.0) return 1.0;
  const double dof = static_cast<double>(p);
  const double cut = core::chi2_quantile(share, dof);
  return share / core::regularized_gamma_p((dof + 2.0) / 2.0, cut / 2.0);
}

// The rows whose raw distance, made consistent, lies below the chi-square 97.5% quantile.
std::vector<std::size_t> reweighted_rows(const std::vector<double>& raw_distances, double factor,
                                         std::size_t p) {
  const double cut = core::chi2_quantile(0.975, static_cast<double>(p));
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < raw_distances.size(); ++i) {
    if (raw_distances[i] / factor < cut) kept.push_back(i);
  }
  return kept;
}

std::vector<bool> flags_of(const std::vector<std::size_t>& rows, std::size_t n) {
  std::vector<bool> flags(n, false);
  for (std::size_t i : rows) flags[i] = true;
  return flags;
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
  std::vector<double> out = squared_distances(x, location, precision);
  for (double& d : out) d = std::sqrt(d);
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

namespace {

// The Ledoit-Wolf weight of the scaled identity, from rows already centred. It does not move
// with the rows' scale, so it is taken on them over a power of two near their largest entry:
// the fourth powers it sums underflow for rows of 1e-80 (every weight would read as 1, every
// covariance between columns dropped) and overflow for rows of 1e77.
double ledoit_wolf_shrinkage(const RowMajor& centred_rows) {
  const auto n = static_cast<double>(centred_rows.rows());
  const auto p = static_cast<double>(centred_rows.cols());
  const double unit = core::power_of_two_unit(
      MatrixView::row_major(centred_rows.data(), static_cast<std::size_t>(centred_rows.rows()),
                            static_cast<std::size_t>(centred_rows.cols())));
  const RowMajor centred = centred_rows / unit;
  const RowMajor s = scatter(centred, n - 1.0);
  const double mu = s.trace() / p;
  double d2 = 0.0;
  for (Eigen::Index i = 0; i < s.rows(); ++i) {
    for (Eigen::Index j = 0; j < s.cols(); ++j) {
      const double v = i == j ? s(i, j) - mu : s(i, j);
      d2 += v * v;
    }
  }
  d2 /= p;
  // Σ_rows Σ_ij (x_i x_j - S_ij)² expands to Σ_rows (Σ_i x_i²)² - 2 Σ_ij C_ij S_ij + n Σ_ij S_ij²
  // with C the raw cross-product, so no n·p² loop over the rows is needed.
  const RowMajor cross = centred.transpose() * centred;
  const double row_norms = centred.rowwise().squaredNorm().squaredNorm();
  double b2 = row_norms - 2.0 * cross.cwiseProduct(s).sum() + n * s.squaredNorm();
  b2 /= n * n * p;
  // A covariance that is already a multiple of the identity (one column, or no spread at
  // all) loses nothing to a full weight.
  if (!(d2 > 0.0)) return 1.0;
  return std::clamp(b2 / d2, 0.0, 1.0);
}

}  // namespace

Result<FittedLedoitWolf, MlError> fit_ledoit_wolf(const LedoitWolfConfig& config, MatrixView x) {
  if (auto ok = check_two_samples(x, "LedoitWolf"); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows, p = x.cols;
  std::vector<double> location =
      config.assume_centered ? std::vector<double>(p, 0.0) : core::column_centres(x);
  const RowMajor centred = centred_copy(x, location);
  const RowMajor s = scatter(centred, static_cast<double>(n - 1));
  const double mu = s.trace() / static_cast<double>(p);
  const double shrinkage = ledoit_wolf_shrinkage(centred);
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
  // Only a penalty of exactly 0 is none: the penalty is in the covariance's units, so on
  // rows of 1e-8 (variances of 1e-16) an alpha of 1e-17 is a tenth of a variance.
  if (alpha == 0.0) {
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
  auto h = support_size(config, n, p);
  if (!h) return unexpected(h.error());
  auto rng = core::make_rng(config.random_state);
  auto best = best_subset(x, *h, rng);
  if (!best) return unexpected(best.error());

  FittedMinCovDet fitted;
  fitted.n_features = p;
  Estimate raw = support_estimate(x, *best, config.assume_centered);
  auto raw_precision = linalg::pinv_relative(raw.covariance);
  if (!raw_precision) return unexpected(raw_precision.error());
  std::vector<std::size_t> kept(n);
  std::iota(kept.begin(), kept.end(), std::size_t{0});
  if (p > 0) {
    const double share = static_cast<double>(*h) / static_cast<double>(n);
    kept = reweighted_rows(squared_distances(x, raw.location, *raw_precision), consistency_factor(share, p), p);
  }
  fitted.raw_support = flags_of(*best, n);
  fitted.raw_location = std::move(raw.location);
  fitted.raw_covariance = std::move(raw.covariance);

  Estimate reweighted = support_estimate(x, kept, config.assume_centered);
  if (p > 0) {
    const double factor = consistency_factor(0.975, p);
    for (double& v : reweighted.covariance.values()) v *= factor;
  }
  auto precision = linalg::pinv_relative(reweighted.covariance);
  if (!precision) return unexpected(precision.error());
  fitted.dist = squared_distances(x, reweighted.location, *precision);
  fitted.support = flags_of(kept, n);
  fitted.location = std::move(reweighted.location);
  fitted.covariance = std::move(reweighted.covariance);
  fitted.precision = std::move(*precision);
  return fitted;
}

}  // namespace verided::ml::misc
