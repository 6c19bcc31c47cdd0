#include "ml/cluster/kmeans.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "ml/cluster/internal/dense.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/core/rng.hpp"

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

// assign() for every row: a row's distances to four centres at a time are summed side by
// side, feature by feature (each sum in squared_distance's own order, so the values and
// labels are the same), so that four additions overlap instead of each waiting on the one
// before it. Each group's four centres are interleaved feature by feature, so the four
// sums read adjacent values and fit in two vector registers.
void assign_all(const Matrix& x, const Matrix& centers, std::vector<std::size_t>& labels) {
  constexpr std::size_t kGroup = 4;
  const std::size_t n = x.rows(), d = x.cols(), k = centers.rows();
  const std::size_t groups = k / kGroup;
  std::vector<double> interleaved(groups * d * kGroup);  // group g, feature f, centre j
  for (std::size_t g = 0; g < groups; ++g) {
    for (std::size_t f = 0; f < d; ++f) {
      for (std::size_t j = 0; j < kGroup; ++j) {
        interleaved[(g * d + f) * kGroup + j] = centers(g * kGroup + j, f);
      }
    }
  }
  std::vector<double> dist(k);
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = x.row(i).data();
    for (std::size_t g = 0; g < groups; ++g) {
      const double* c = interleaved.data() + g * d * kGroup;
      double sum[kGroup] = {0.0, 0.0, 0.0, 0.0};
      for (std::size_t f = 0; f < d; ++f) {
        const double v = row[f];
        for (std::size_t j = 0; j < kGroup; ++j) {
          const double e = v - c[f * kGroup + j];
          sum[j] += e * e;
        }
      }
      for (std::size_t j = 0; j < kGroup; ++j) dist[g * kGroup + j] = sum[j];
    }
    for (std::size_t c = groups * kGroup; c < k; ++c) {
      dist[c] = squared_distance(row, centers.row(c).data(), d);
    }
    std::size_t best = labels[i];
    double best_d = kFarthest;
    for (std::size_t j = 0; j < k; ++j) {
      if (dist[j] < best_d) {
        best_d = dist[j];
        best = j;
      }
    }
    labels[i] = best;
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
  std::vector<double> nearest(n);
  for (std::size_t j = 1; j < k; ++j) {
    if (core::interrupt_requested()) break;  // the fit returns the interruption
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      double best = kFarthest;
      for (std::size_t c = 0; c < j; ++c) {
        const double dist = squared_distance(x.row(i).data(), centers.row(c).data(), d);
        if (dist < best) best = dist;
      }
      nearest[i] = best;
      total += best;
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

FittedKMeans lloyd_run(const Matrix& x, const KMeans& config, std::uint64_t seed) {
  auto rng = core::make_rng(seed);
  const std::size_t n = x.rows(), d = x.cols(), k = config.n_clusters;
  Matrix centers = seed_centers(x, k, rng);
  std::vector<std::size_t> labels(n, 0);
  std::size_t iterations = 0;
  if (config.max_iter > 0) {
    std::vector<std::size_t> counts(k);
    for (;;) {
      if (core::interrupt_requested()) break;  // the fit returns the interruption
      assign_all(x, centers, labels);
      const Matrix old = centers;
      std::fill(centers.values().begin(), centers.values().end(), 0.0);
      std::fill(counts.begin(), counts.end(), 0);
      for (std::size_t i = 0; i < n; ++i) {
        const double* row = x.row(i).data();
        double* target = &centers(labels[i], 0);
        for (std::size_t f = 0; f < d; ++f) target[f] += row[f];
        ++counts[labels[i]];
      }
      for (std::size_t c = 0; c < k; ++c) {
        if (counts[c] == 0) continue;  // an emptied cluster keeps the zero centre
        const double count = static_cast<double>(counts[c]);
        for (std::size_t f = 0; f < d; ++f) centers(c, f) /= count;
      }
      ++iterations;
      if (config.tol > shift_of(old, centers)) break;
      if (iterations == config.max_iter) break;
    }
  }
  double inertia = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    inertia += squared_distance(x.row(i).data(), centers.row(labels[i]).data(), d);
  }
  return {std::move(centers), std::move(labels), inertia, iterations};
}

FittedKMeans mini_batch_run(const Matrix& x, const MiniBatchKMeans& config, std::uint64_t seed) {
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
    if (config.tol > shift_of(old, centers)) break;
  }
  std::vector<std::size_t> labels(n);
  double inertia = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    labels[i] = assign(x.row(i).data(), centers, 0);
    inertia += squared_distance(x.row(i).data(), centers.row(labels[i]).data(), d);
  }
  return {std::move(centers), std::move(labels), inertia, iterations};
}

std::vector<std::uint64_t> run_seeds(std::optional<std::uint64_t> random_state, std::size_t n) {
  auto master = core::make_rng(random_state);
  std::vector<std::uint64_t> seeds(n);
  for (auto& seed : seeds) seed = master.next_u64();
  return seeds;
}

}  // namespace

std::vector<std::size_t> FittedKMeans::predict(MatrixView x) const {
  std::vector<std::size_t> out(x.rows);
  std::vector<double> row(x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) row[j] = x(i, j);
    out[i] = internal::nearest_center(row, cluster_centers);
  }
  return out;
}

Result<std::vector<double>, MlError> FittedKMeans::predict_labels(MatrixView x) const {
  const auto labels = predict(x);
  return std::vector<double>(labels.begin(), labels.end());
}

Result<FittedKMeans, MlError> KMeans::fit(MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (n_clusters < 1 || n_clusters > x.rows) {
    return unexpected(MlError::invalid_parameter(
        "n_clusters", fmt::format("must be in [1, {}], got {}", x.rows, n_clusters)));
  }
  const auto seeds = run_seeds(random_state, n_init);
  const Matrix data = Matrix::copy_of(x);
  auto runs = core::parallel_map(n_init, [&](std::size_t i) -> Result<FittedKMeans, MlError> {
    return lloyd_run(data, *this, seeds[i]);
  });
  if (!runs) return unexpected(runs.error());
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  if (runs->empty()) return unexpected(MlError::invalid_input("KMeans failed to produce any result"));
  std::size_t best = 0;
  for (std::size_t i = 1; i < runs->size(); ++i) {
    if ((*runs)[i].inertia < (*runs)[best].inertia) best = i;  // earliest of equals stays
  }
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
  const Matrix data = Matrix::copy_of(x);
  std::optional<FittedKMeans> best;
  for (const auto seed : seeds) {
    FittedKMeans run = mini_batch_run(data, *this, seed);
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(run.n_iter));
    if (!best || run.inertia < best->inertia) best = std::move(run);
  }
  if (!best) return unexpected(MlError::invalid_input("KMeans failed to produce any result"));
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
