#include "ml/cluster/kmeans.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "ml/cluster/internal/dense.hpp"
#include "ml/core/centring.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/fitted_finite.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/core/rng.hpp"
#include "ml/linalg/products.hpp"

namespace verided::ml::cluster {

namespace {

using internal::kFarthest;
using internal::squared_distance;

Result<void, MlError> check_n_clusters(std::int64_t k, std::size_t n) {
  if (k >= 1 && static_cast<std::uint64_t>(k) <= n) return {};
  return unexpected(
      MlError::invalid_parameter("n_clusters", fmt::format("must be in [1, {}], got {}", n, k)));
}

// The nearest centre of a row by the strict scan; a row whose every distance is +inf keeps
// `previous`.
std::size_t assign(const double* row, const Matrix& centers, std::size_t previous) {
  const std::size_t d = centers.cols();
  std::size_t best = previous;
  double best_d = kFarthest;
  for (std::size_t c = 0; c < centers.rows(); ++c) {
    const double dist = squared_distance(row, centers.row(c).data(), d);
    if (dist < best_d) {
      best_d = dist;
      best = c;
    }
  }
  return best;
}

// assign() for every row of a block by the direct sums: a row's distances to four centres
// at a time are summed side by side, feature by feature (each sum in squared_distance's own
// order, so the values and labels are the same), so that four additions overlap instead of
// each waiting on the one before it. Each group's four centres are interleaved feature by
// feature, so the four sums read adjacent values and fit in two vector registers.
class DirectAssigner {
 public:
  static constexpr std::size_t kGroup = 4;

  explicit DirectAssigner(const Matrix& centers)
      : centers_(centers), groups_(centers.rows() / kGroup),
        interleaved_(groups_ * centers.cols() * kGroup), dist_(centers.rows()) {
    const std::size_t d = centers.cols();
    for (std::size_t g = 0; g < groups_; ++g) {
      for (std::size_t f = 0; f < d; ++f) {
        for (std::size_t j = 0; j < kGroup; ++j) {
          interleaved_[(g * d + f) * kGroup + j] = centers(g * kGroup + j, f);
        }
      }
    }
  }

  // The nearest centre of `row` (strictly nearer replaces; `previous` when every distance
  // is +inf).
  std::size_t nearest(const double* row, std::size_t previous) {
    const std::size_t d = centers_.cols(), k = centers_.rows();
    for (std::size_t g = 0; g < groups_; ++g) {
      const double* c = interleaved_.data() + g * d * kGroup;
      double sum[kGroup] = {0.0, 0.0, 0.0, 0.0};
      for (std::size_t f = 0; f < d; ++f) {
        const double v = row[f];
        for (std::size_t j = 0; j < kGroup; ++j) {
          const double e = v - c[f * kGroup + j];
          sum[j] += e * e;
        }
      }
      for (std::size_t j = 0; j < kGroup; ++j) dist_[g * kGroup + j] = sum[j];
    }
    for (std::size_t c = groups_ * kGroup; c < k; ++c) {
      dist_[c] = squared_distance(row, centers_.row(c).data(), d);
    }
    std::size_t best = previous;
    double best_d = kFarthest;
    for (std::size_t j = 0; j < k; ++j) {
      if (dist_[j] < best_d) {
        best_d = dist_[j];
        best = j;
      }
    }
    return best;
  }

 private:
  const Matrix& centers_;
  std::size_t groups_;
  std::vector<double> interleaved_;  // group g, feature f, centre j
  std::vector<double> dist_;
};

// Σ x_f² of every row, once per fit: the row half of the expanded distances below.
std::vector<double> row_squared_norms(const Matrix& x) {
  std::vector<double> norms(x.rows());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    const double* row = x.row(i).data();
    double sum = 0.0;
    for (std::size_t f = 0; f < x.cols(); ++f) sum += row[f] * row[f];
    norms[i] = sum;
  }
  return norms;
}

// target += row, feature by feature. The two never overlap (a centre's sums and a sample),
// which lets the additions run as vector operations.
void add_row(double* __restrict target, const double* __restrict row, std::size_t d) {
  for (std::size_t f = 0; f < d; ++f) target[f] += row[f];
}

// The sums of a Lloyd update, filled while the rows are assigned.
struct ClusterSums {
  Matrix sums;                      // k × d: Σ of the rows of each cluster, in row order
  std::vector<std::size_t> counts;  // rows per cluster
};

// assign() for every row, with the distances of a block of rows to all centres from one
// matrix product, ‖x‖² − 2·x·cᵀ + ‖c‖². Those values are rounded differently from the direct
// sums (by at most `bound`, a multiple of the rounding unit times ‖x‖² + max ‖c‖², which also
// covers the direct sums' own rounding): a row whose nearest expanded distance is not below
// every other by more than twice that bound (near ties, overflow, NaN) is assigned again by
// the direct scan, so every label is the one the direct scan gives. Each block's rows are
// added to their clusters' sums while the block is still in cache: in row order, as a
// separate pass over the labels would add them. Blocks run one after the other on the
// calling thread.
void assign_all(const Matrix& x, std::span<const double> row_norms, const Matrix& centers,
                std::vector<std::size_t>& labels, ClusterSums& sums) {
  const std::size_t n = x.rows(), d = x.cols(), k = centers.rows();
  std::vector<double> center_norms(k);
  double largest_center = 0.0;
  for (std::size_t c = 0; c < k; ++c) {
    double sum = 0.0;
    for (std::size_t f = 0; f < d; ++f) sum += centers(c, f) * centers(c, f);
    center_norms[c] = sum;
    largest_center = std::max(largest_center, sum);
  }
  const double unit_bound = 4.0 * static_cast<double>(d + 4) * 2.220446049250313e-16;
  const MatrixView transposed = centers.view().transposed();
  const std::size_t block_rows = linalg::cache_block_rows(d);
  std::optional<DirectAssigner> direct;
  for (std::size_t first = 0; first < n; first += block_rows) {
    const std::size_t rows = std::min(block_rows, n - first);
    const Matrix dots = linalg::multiply(linalg::row_block(x.view(), first, rows), transposed);
    for (std::size_t t = 0; t < rows; ++t) {
      const std::size_t i = first + t;
      double best_d = kFarthest, second_d = kFarthest;
      std::size_t best = 0;
      for (std::size_t c = 0; c < k; ++c) {
        const double dist = row_norms[i] - 2.0 * dots(t, c) + center_norms[c];
        if (dist < best_d) {
          second_d = best_d;
          best_d = dist;
          best = c;
        } else if (dist < second_d) {
          second_d = dist;
        }
      }
      const double bound = unit_bound * (row_norms[i] + largest_center);
      if (k > 1 && !(second_d - best_d > 2.0 * bound)) {
        if (!direct) direct.emplace(centers);
        best = direct->nearest(x.row(i).data(), labels[i]);
      }
      labels[i] = best;
    }
    for (std::size_t i = first; i < first + rows; ++i) {
      add_row(&sums.sums(labels[i], 0), x.row(i).data(), d);
      ++sums.counts[labels[i]];
    }
  }
}

// k-means++: one draw per new centre, distances recomputed from every chosen centre.
Matrix seed_centers(const Matrix& x, std::size_t k, core::ChaChaRng& rng) {
  const std::size_t n = x.rows(), d = x.cols();
  Matrix centers(k, d, 0.0);
  auto copy_row = [&](std::size_t c, std::size_t i) {
    std::copy_n(x.row(i).data(), d, &centers(c, 0));
  };
  copy_row(0, static_cast<std::size_t>(internal::index_draw(rng, n)));
  // Each row's distance to its nearest chosen centre, lowered by the newest centre only: the
  // minimum over the chosen centres, as a scan over all of them would give.
  std::vector<double> nearest(n, kFarthest);
  for (std::size_t j = 1; j < k; ++j) {
    if (core::interrupt_requested()) break;  // the fit returns the interruption
    double total = 0.0;
    const double* newest = centers.row(j - 1).data();
    for (std::size_t i = 0; i < n; ++i) {
      const double dist = squared_distance(x.row(i).data(), newest, d);
      if (dist < nearest[i]) nearest[i] = dist;
      total += nearest[i];
    }
    const double threshold = total * internal::unit_draw(rng);
    std::size_t chosen = 0;
    double running = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      running += nearest[i];
      if (running >= threshold) {
        chosen = i;
        break;
      }
    }
    copy_row(j, chosen);
  }
  return centers;
}

double shift_of(const Matrix& before, const Matrix& after) {
  double shift = 0.0;
  const auto a = before.values();
  const auto b = after.values();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double diff = b[i] - a[i];
    shift += diff * diff;
  }
  return shift;
}

// The inertia of a run's labels, its extended-range sum and its largest term.
void add_inertia(const Matrix& x, FittedKMeans& run) {
  long double sum = 0.0L;
  double largest = 0.0;
  for (std::size_t i = 0; i < x.rows(); ++i) {
    const double distance =
        squared_distance(x.row(i).data(), run.cluster_centers.row(run.labels[i]).data(), x.cols());
    sum += distance;
    if (!(distance <= largest)) largest = distance;  // a NaN distance is kept
  }
  run.inertia = static_cast<double>(sum);
  run.inertia_extended = sum;
  run.largest_distance = largest;
}

// The tolerance on the squared centre shift in the units of x: tol times the mean variance of
// its columns, as the reference takes it, so that a fit stops at the same point whatever the
// rows' scale (an absolute 1e-4 stops rows of 1e-150 after one step and never stops rows of
// 1e150). The spreads are taken relative to each column's largest offset.
double shift_tolerance(const Matrix& x, double tol) {
  const std::vector<double> spreads = core::column_spreads(x.view(), core::column_centres(x.view()));
  double mean = 0.0;
  for (double spread : spreads) mean += spread * spread;
  return spreads.empty() ? 0.0 : tol * (mean / static_cast<double>(spreads.size()));
}

FittedKMeans lloyd_run(const Matrix& x, const KMeans& config, double tolerance, std::uint64_t seed) {
  auto rng = core::make_rng(seed);
  const std::size_t n = x.rows(), d = x.cols(), k = config.n_clusters;
  Matrix centers = seed_centers(x, k, rng);
  std::vector<std::size_t> labels(n, 0);
  std::size_t iterations = 0;
  if (config.max_iter > 0) {
    const std::vector<double> row_norms = row_squared_norms(x);
    ClusterSums next{Matrix(k, d, 0.0), std::vector<std::size_t>(k)};
    for (;;) {
      if (core::interrupt_requested()) break;  // the fit returns the interruption
      std::fill(next.sums.values().begin(), next.sums.values().end(), 0.0);
      std::fill(next.counts.begin(), next.counts.end(), 0);
      assign_all(x, row_norms, centers, labels, next);
      const Matrix old = centers;
      centers = next.sums;
      for (std::size_t c = 0; c < k; ++c) {
        if (next.counts[c] == 0) continue;  // an emptied cluster keeps the zero centre
        const double count = static_cast<double>(next.counts[c]);
        for (std::size_t f = 0; f < d; ++f) centers(c, f) /= count;
      }
      ++iterations;
      if (tolerance > shift_of(old, centers)) break;
      if (iterations == config.max_iter) break;
    }
  }
  FittedKMeans run{
      .cluster_centers = std::move(centers), .labels = std::move(labels), .n_iter = iterations};
  add_inertia(x, run);
  return run;
}

FittedKMeans mini_batch_run(const Matrix& x, const MiniBatchKMeans& config, double tolerance,
                            std::uint64_t seed) {
  auto rng = core::make_rng(seed);
  const std::size_t n = x.rows(), d = x.cols();
  const auto k = static_cast<std::size_t>(config.n_clusters);
  Matrix centers = seed_centers(x, k, rng);
  const std::size_t b = std::min(static_cast<std::size_t>(config.batch_size), n);
  const auto max_iter = static_cast<std::size_t>(config.max_iter);
  std::vector<std::size_t> counts(k, 0);  // kept across iterations
  std::vector<std::size_t> batch(b), batch_labels(b);
  std::size_t iterations = 0;
  while (iterations < max_iter) {
    if (core::interrupt_requested()) break;  // the fit returns the interruption
    for (auto& index : batch) index = static_cast<std::size_t>(internal::index_draw(rng, n));
    const Matrix old = centers;
    for (std::size_t t = 0; t < b; ++t) batch_labels[t] = assign(x.row(batch[t]).data(), old, 0);
    for (std::size_t t = 0; t < b; ++t) {
      const std::size_t c = batch_labels[t];
      ++counts[c];
      const double eta = 1.0 / static_cast<double>(counts[c]);
      const double* row = x.row(batch[t]).data();
      for (std::size_t f = 0; f < d; ++f) centers(c, f) += eta * (row[f] - centers(c, f));
    }
    ++iterations;
    if (tolerance > shift_of(old, centers)) break;
  }
  std::vector<std::size_t> labels(n);
  for (std::size_t i = 0; i < n; ++i) labels[i] = assign(x.row(i).data(), centers, 0);
  FittedKMeans run{
      .cluster_centers = std::move(centers), .labels = std::move(labels), .n_iter = iterations};
  add_inertia(x, run);
  return run;
}

// The runs work on the rows over a power of two near their largest entry (an exact
// division), so that their squared distances neither overflow for rows of 1e153 nor vanish
// for rows of 1e-160; the kept run's centres and inertia are then given in the rows' units.
Matrix in_unit(MatrixView x, double unit) {
  Matrix out = Matrix::copy_of(x);
  if (unit != 1.0)
    for (double& v : out.values()) v /= unit;
  return out;
}

void to_rows_units(FittedKMeans& run, double unit) {
  if (unit == 1.0) return;
  for (double& v : run.cluster_centers.values()) v *= unit;
  run.inertia_extended *= static_cast<long double>(unit) * static_cast<long double>(unit);
  run.inertia = static_cast<double>(run.inertia_extended);
}

std::vector<std::uint64_t> run_seeds(std::optional<std::uint64_t> random_state, std::size_t n) {
  auto master = core::make_rng(random_state);
  std::vector<std::uint64_t> seeds(n);
  for (auto& seed : seeds) seed = master.next_u64();
  return seeds;
}

}  // namespace

std::vector<std::size_t> FittedKMeans::predict(MatrixView x) const {
  // The direct scan, one pass over x (the product route's copy of x, norms and packing cost
  // more than they save for one assignment), four centres at a time: DirectAssigner forms
  // every distance as the one-centre scan does, so the labels are the scan's.
  std::vector<std::size_t> out(x.rows, 0);
  const std::size_t d = std::min(x.cols, cluster_centers.cols());
  if (d == 0 || cluster_centers.rows() == 0) return out;  // every distance is 0 or none
  // The centres' leading d features, when x has fewer.
  const Matrix centers =
      d == cluster_centers.cols()
          ? Matrix()
          : Matrix::copy_of(MatrixView(cluster_centers.values().data(), cluster_centers.rows(), d,
                                       static_cast<std::ptrdiff_t>(cluster_centers.cols()), 1));
  // Rows and centres are compared over a power of two near the centres' largest entry, as
  // the fit compared them, so that squared distances of rows of 1e153 stay finite.
  const Matrix& source = d == cluster_centers.cols() ? cluster_centers : centers;
  const double unit = core::power_of_two_unit(source.view());
  const Matrix scaled = unit != 1.0 ? in_unit(source.view(), unit) : Matrix();
  DirectAssigner direct(unit != 1.0 ? scaled : source);
  std::vector<double> row(d);
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double* values = x.data + static_cast<std::ptrdiff_t>(i) * x.row_stride;
    if (x.col_stride != 1 || unit != 1.0) {
      for (std::size_t j = 0; j < d; ++j) row[j] = x(i, j) / unit;
      values = row.data();
    }
    out[i] = direct.nearest(values, 0);
  }
  return out;
}

Result<void, MlError> FittedKMeans::check_width(MatrixView x) const {
  return core::check_n_features(cluster_centers.cols(), x);
}

Result<std::vector<double>, MlError> FittedKMeans::predict_labels(MatrixView x) const {
  if (auto ok = check_width(x); !ok) return unexpected(ok.error());
  const auto labels = predict(x);
  return std::vector<double>(labels.begin(), labels.end());
}

namespace {

// Squared distances that overflow leave every row equally far from every centre, so the
// labels are arbitrary even where the centres stayed finite; the largest distance shows it,
// taken in the units the rows were compared in (over the power of two), where rows of 1e300
// are as far apart as rows of 1. Distances or a sum that overflow only in the rows' own units
// are a sound clustering with an inertia of inf.
Result<void, MlError> check_clustering_finite(const FittedKMeans& fitted) {
  return core::check_fitted_finite({{"cluster centres", fitted.cluster_centers.values()},
                                    {"inertia", {&fitted.largest_distance, 1}}});
}

}  // namespace

Result<FittedKMeans, MlError> KMeans::fit(MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (n_clusters < 1 || n_clusters > x.rows) {
    return unexpected(MlError::invalid_parameter(
        "n_clusters", fmt::format("must be in [1, {}], got {}", x.rows, n_clusters)));
  }
  const auto seeds = run_seeds(random_state, n_init);
  const double unit = core::power_of_two_unit(x);
  const Matrix data = in_unit(x, unit);
  const double tolerance = shift_tolerance(data, tol);
  auto runs = core::parallel_map(n_init, [&](std::size_t i) -> Result<FittedKMeans, MlError> {
    return lloyd_run(data, *this, tolerance, seeds[i]);
  });
  if (!runs) return unexpected(runs.error());
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  if (runs->empty()) return unexpected(MlError::invalid_input("KMeans failed to produce any result"));
  std::size_t best = 0;
  for (std::size_t i = 1; i < runs->size(); ++i) {
    // The earliest of equals stays.
    if ((*runs)[i].inertia_extended < (*runs)[best].inertia_extended) best = i;
  }
  to_rows_units((*runs)[best], unit);
  if (auto finite = check_clustering_finite((*runs)[best]); !finite) return unexpected(finite.error());
  return std::move((*runs)[best]);
}

ParamMap KMeans::params() const {
  return {{"max_iter", static_cast<std::int64_t>(max_iter)},
          {"n_clusters", static_cast<std::int64_t>(n_clusters)}};
}

Result<FittedKMeans, MlError> MiniBatchKMeans::fit(MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = check_n_clusters(n_clusters, x.rows); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("batch_size", batch_size); !ok) return unexpected(ok.error());
  if (auto ok = core::check_count("max_iter", max_iter); !ok) return unexpected(ok.error());
  const auto seeds = run_seeds(random_state, n_init);
  const double unit = core::power_of_two_unit(x);
  const Matrix data = in_unit(x, unit);
  const double tolerance = shift_tolerance(data, tol);
  std::optional<FittedKMeans> best;
  for (const auto seed : seeds) {
    FittedKMeans run = mini_batch_run(data, *this, tolerance, seed);
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(run.n_iter));
    if (!best || run.inertia_extended < best->inertia_extended) best = std::move(run);
  }
  if (!best) return unexpected(MlError::invalid_input("KMeans failed to produce any result"));
  to_rows_units(*best, unit);
  if (auto finite = check_clustering_finite(*best); !finite) return unexpected(finite.error());
  return std::move(*best);
}

ParamMap MiniBatchKMeans::params() const {
  return {{"batch_size", batch_size}, {"max_iter", max_iter}, {"n_clusters", n_clusters}};
}

Result<MiniBatchKMeans, MlError> MiniBatchKMeans::with_params(const ParamMap& map) const {
  MiniBatchKMeans next = *this;
  for (auto [key, field] : {std::pair{"n_clusters", &next.n_clusters},
                            std::pair{"batch_size", &next.batch_size},
                            std::pair{"max_iter", &next.max_iter}}) {
    if (auto ok = core::read_param(map, key, *field); !ok) return unexpected(ok.error());
  }
  return next;
}

}  // namespace verided::ml::cluster
