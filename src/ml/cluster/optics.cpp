/*
 * Orders samples by a density walk and cuts labels out of the resulting profile. The fit builds
 * the full distance matrix, derives a core distance per sample in parallel, then runs a sequential
 * walk that fills the ordering while it lowers the reachabilities. The two profile scans work on
 * positions in that ordering, not on sample indices, so their labels are mapped back at the end.
 * The second scan runs only when the first labels nothing.
 */
#include "ml/cluster/optics.hpp"

#include <algorithm>
#include <cmath>
#include <queue>
#include <utility>

#include <fmt/format.h>

#include "ml/cluster/internal/dense.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/parallel_map.hpp"

namespace verided::ml::cluster {

using core::Matrix;
using core::MlError;

namespace {

// Stands both for the core distance of a sample with too few neighbours and for a reachability not
// yet set; the isinf and isfinite tests below rely on it.
constexpr double kUnreachable = std::numeric_limits<double>::infinity();

// The xi steep-area scan over the reachability profile; labels positions of the ordering.
std::int64_t steep_areas(const std::vector<double>& r, double xi, std::vector<std::int64_t>& by_position) {
  const std::size_t n = r.size();
  const double f = 1.0 - xi;
  std::vector<std::size_t> starts;
  bool steep_down = false;
  std::int64_t c = 0;
  std::size_t k = 0;
  bool ran_to_end = true;
  // With xi 0.05 a fall needs b <= 0.95a and a rise b >= a / 0.95. For the profile inf, 1, 0.2,
  // 0.2, 1 the fall from position 1 to 2 opens an area at 2, the rise from 3 to 4 closes it, and
  // positions 2 and 3 get label 0; the others keep their -1.
  while (k + 1 < n) {
    if (std::isinf(r[k]) || std::isinf(r[k + 1])) {
      while (k + 1 < n && (std::isinf(r[k]) || std::isinf(r[k + 1]))) ++k;
      steep_down = false;
      if (k + 1 >= n) {
        ran_to_end = false;
        break;
      }
    }
    // Both values are finite here, so the ratio tests never see an infinity.
    const double a = r[k], b = r[k + 1];
    if (a > 0.0) {
      if (b <= f * a) {
        if (!steep_down) starts.push_back(k + 1);
        steep_down = true;
      } else if (steep_down && b >= a / f) {
        if (!starts.empty()) {
          for (std::size_t pos = starts.back(); pos <= k; ++pos) by_position[pos] = c;
          ++c;
        }
        steep_down = false;
      }
    }
    ++k;
  }
  // An area still open at the end of the profile has no closing rise and takes every position up
  // to the last.
  if (ran_to_end && steep_down && !starts.empty()) {
    for (std::size_t pos = starts.back(); pos < n; ++pos) by_position[pos] = c;
    ++c;
  }
  return c;
}

// Runs of positions below twice the upper median of the finite reachabilities.
void median_runs(const std::vector<double>& r, std::vector<std::int64_t>& by_position) {
  std::vector<double> finite;
  for (const double v : r) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return;
  std::sort(finite.begin(), finite.end());
  // For finite values 0.1, 0.2, 0.3 and 0.9 the element at index 2 is 0.3, so t is 0.6 and the
  // position holding 0.9 ends a run.
  const double t = 2.0 * finite[finite.size() / 2];
  std::int64_t c = 0;
  bool in_cluster = false;
  for (std::size_t k = 0; k < r.size(); ++k) {
    const bool low = std::isfinite(r[k]) && r[k] < t;
    if (low) {
      by_position[k] = c;
    } else if (in_cluster) {
      ++c;
    }
    in_cluster = low;
  }
}

}  // namespace

Result<std::vector<double>, MlError> FittedOPTICS::predict_labels(core::MatrixView x) const {
  if (x.rows != labels.size()) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} samples", labels.size()),
                                              fmt::format("{} samples", x.rows)));
  }
  return std::vector<double>(labels.begin(), labels.end());
}

Result<FittedOPTICS, MlError> OPTICS::fit(core::MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = core::check_has_samples(x); !ok) return unexpected(ok.error());
  if (min_samples < 1) return unexpected(MlError::invalid_parameter("min_samples", "must be >= 1"));
  if (max_eps <= 0.0) {
    return unexpected(MlError::invalid_parameter("max_eps", "must be > 0 or INFINITY"));
  }
  if (xi <= 0.0 || xi >= 1.0) return unexpected(MlError::invalid_parameter("xi", "must be in (0, 1)"));
  const std::size_t n = x.rows;
  FittedOPTICS out;
  if (n == 0) return out;
  auto distances = internal::pairwise_distances(x);
  if (!distances) return unexpected(distances.error());
  const Matrix& d = *distances;
  // The subtraction cannot wrap, since min_samples was checked to be at least 1. The sample counts
  // itself, so 5 asks for four others and the core distance is the fourth smallest entry of near.
  const auto neighbours_needed = static_cast<std::size_t>(min_samples) - 1;
  auto cores = core::parallel_map(n, [&](std::size_t p) -> Result<double, MlError> {
    if (neighbours_needed == 0) return 0.0;  // the sample is its own nearest neighbour
    std::vector<double> near;
    for (std::size_t j = 0; j < n; ++j) {
      if (j != p && d(p, j) <= max_eps) near.push_back(d(p, j));
    }
    if (near.size() < neighbours_needed) return kUnreachable;
    const auto at = near.begin() + static_cast<std::ptrdiff_t>(neighbours_needed - 1);
    std::nth_element(near.begin(), at, near.end());
    return *at;
  });
  if (!cores) return unexpected(cores.error());
  out.core_distances = std::move(*cores);
  std::vector<char> processed(n, 0);
  std::vector<double> reach(n, kUnreachable);
  // The seed list as a heap: the smallest reachability first, the latest appended (largest
  // sequence number) first among equals. Reachabilities here are never NaN.
  struct Seed {
    double reach;
    std::uint64_t sequence;
    std::size_t sample;
  };
  // The queue puts the greatest element on top, so the comparison is inverted: true means that a
  // leaves the heap after b.
  auto after = [](const Seed& a, const Seed& b) {
    if (a.reach != b.reach) return a.reach > b.reach;
    return a.sequence < b.sequence;
  };
  std::priority_queue<Seed, std::vector<Seed>, decltype(after)> seeds(after);
  std::uint64_t appended = 0;
  // Call it only for a processed sample with a finite core distance. A neighbour's reachability is
  // never below that core distance: with core 0.4 and distance 0.1 it is 0.4. An improvement
  // pushes a second entry instead of changing the old one, which stays in the heap.
  auto expand = [&](std::size_t p) {
    for (std::size_t j = 0; j < n; ++j) {
      if (processed[j] || !(d(p, j) <= max_eps)) continue;
      const double r = std::max(out.core_distances[p], d(p, j));
      if (r < reach[j]) {
        reach[j] = r;
        seeds.push({r, appended++, j});
      }
    }
  };
  // The heap is empty whenever this loop advances, so a sample still unprocessed here was reached
  // by no earlier walk and keeps its infinite reachability as the start of a new one.
  for (std::size_t i = 0; i < n; ++i) {
    if (processed[i]) continue;
    processed[i] = 1;
    out.ordering.push_back(i);
    if (std::isinf(out.core_distances[i])) continue;
    expand(i);
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(out.ordering.size()));
    while (!seeds.empty()) {
      if (core::interrupt_requested()) return unexpected(core::interrupted_error(out.ordering.size()));
      const std::size_t q = seeds.top().sample;
      seeds.pop();
      // An outdated entry: the sample already left the heap through a later push with a smaller
      // reachability.
      if (processed[q]) continue;
      processed[q] = 1;
      out.ordering.push_back(q);
      if (std::isfinite(out.core_distances[q])) expand(q);
    }
  }
  out.reachability.resize(n);
  // These values are final, because expand does not touch processed samples.
  for (std::size_t k = 0; k < n; ++k) out.reachability[k] = reach[out.ordering[k]];
  std::vector<std::int64_t> by_position(n, -1);
  if (n >= 2) {
    // A scan that returns 0 has written no label, so the fallback starts with every position at
    // -1.
    if (steep_areas(out.reachability, xi, by_position) == 0) median_runs(out.reachability, by_position);
  }
  out.labels.assign(n, -1);
  std::int64_t top = -1;
  for (std::size_t k = 0; k < n; ++k) {
    out.labels[out.ordering[k]] = by_position[k];
    top = std::max(top, by_position[k]);
  }
  // Labels count up from 0 without gaps, so the highest plus one is the number of clusters; with
  // noise alone top stays -1 and this gives 0.
  out.n_clusters = static_cast<std::size_t>(top + 1);
  return out;
}

core::ParamMap OPTICS::params() const {
  return {{"max_eps", max_eps}, {"min_samples", min_samples}, {"xi", xi}};
}

Result<OPTICS, MlError> OPTICS::with_params(const core::ParamMap& map) const {
  OPTICS next = *this;
  if (auto ok = core::read_param(map, "min_samples", next.min_samples); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "max_eps", next.max_eps); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "xi", next.xi); !ok) return unexpected(ok.error());
  return next;
}

}  // namespace verided::ml::cluster
