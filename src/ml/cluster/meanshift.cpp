/*
 * Finds clusters by moving a copy of each sample to successive local means and grouping the points
 * where the copies stop. The fit works on a dense copy of the input, fills one row of modes per
 * sample, merges those rows in sample order and averages each group into a centre. Its distance
 * thresholds all derive from one bandwidth, given or estimated. Prediction needs only the centres
 * that the fit stored.
 */
#include "ml/cluster/meanshift.hpp"

#include <algorithm>
#include <cmath>

#include "ml/cluster/internal/dense.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"

namespace verided::ml::cluster {

using core::Matrix;
using core::MlError;
using internal::squared_distance;

namespace {

// Needs at least two rows: with one, others stays empty and has no element k - 1, which is why fit
// uses 1.0 for a single sample. For n = 10, k is 3, so kth[i] is the distance to the third nearest
// other row, and the result is what index 5 of the sorted kth would hold.
double estimate_bandwidth(const Matrix& x) {
  const std::size_t n = x.rows(), d = x.cols();
  const std::size_t k = std::max<std::size_t>(n / 3, 1);
  std::vector<double> kth(n), others;
  for (std::size_t i = 0; i < n; ++i) {
    others.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) others.push_back(std::sqrt(squared_distance(x.row(i).data(), x.row(j).data(), d)));
    }
    std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(k - 1), others.end());
    kth[i] = others[k - 1];
  }
  std::nth_element(kth.begin(), kth.begin() + static_cast<std::ptrdiff_t>(n / 2), kth.end());
  return kth[n / 2];
}

}  // namespace

Result<std::vector<double>, MlError> FittedMeanShift::predict_labels(core::MatrixView x) const {
  std::vector<double> out(x.rows, 0.0);
  if (cluster_centers.rows() == 0) return out;
  std::vector<double> row(x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) row[j] = x(i, j);
    out[i] = static_cast<double>(internal::nearest_center(row, cluster_centers));
  }
  return out;
}

Result<FittedMeanShift, MlError> MeanShift::fit(core::MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows, d = x.cols;
  if (auto ok = core::check_has_samples(x); !ok) return unexpected(ok.error());
  if (bandwidth && *bandwidth <= 0.0) {
    return unexpected(MlError::invalid_parameter("bandwidth", "must be > 0"));
  }
  if (auto ok = core::check_count("max_iter", max_iter); !ok) return unexpected(ok.error());
  const Matrix rows = Matrix::copy_of(x);
  const double bw = bandwidth ? *bandwidth : (n == 1 ? 1.0 : estimate_bandwidth(rows));
  const double radius2 = bw * bw;
  const double stop = tol * bw;
  const auto limit = static_cast<std::size_t>(max_iter);
  Matrix modes(n, d, 0.0);
  std::vector<double> mode(d), sum(d);
  std::size_t n_iter = 0;
  for (std::size_t s = 0; s < n; ++s) {
    std::copy_n(rows.row(s).data(), d, mode.data());
    std::size_t passes = 0;
    // With max_iter 0 the body does not run and each mode is the sample itself.
    while (passes < limit) {
      if (core::interrupt_requested()) return unexpected(core::interrupted_error(n_iter));
      ++passes;
      std::fill(sum.begin(), sum.end(), 0.0);
      std::size_t count = 0;
      for (std::size_t j = 0; j < n; ++j) {
        const double* r = rows.row(j).data();
        if (squared_distance(r, mode.data(), d) <= radius2) {
          for (std::size_t f = 0; f < d; ++f) sum[f] += r[f];
          ++count;
        }
      }
      // Guards the division by count below; the mode stays where it was.
      if (count == 0) break;
      double shift = 0.0;
      for (std::size_t f = 0; f < d; ++f) {
        const double mean = sum[f] / static_cast<double>(count);
        shift += (mode[f] - mean) * (mode[f] - mean);
        mode[f] = mean;
      }
      // The test comes after mode has taken the new mean, so the last small step is kept.
      if (std::sqrt(shift) <= stop) break;
    }
    n_iter = std::max(n_iter, passes);
    std::copy(mode.begin(), mode.end(), &modes(s, 0));
  }
  const double merge2 = (bw * 0.5) * (bw * 0.5);
  std::vector<std::size_t> founders, labels(n);
  for (std::size_t s = 0; s < n; ++s) {
    std::size_t label = founders.size();
    for (std::size_t c = 0; c < founders.size(); ++c) {
      // Distance is measured to the founding mode, not to a running mean, and the first match
      // wins. With bandwidth 2, modes at 0, 0.9 and 1.8 give two clusters: 0.9 joins 0, while 1.8
      // is too far from 0 and founds its own.
      if (squared_distance(modes.row(s).data(), modes.row(founders[c]).data(), d) < merge2) {
        label = c;
        break;
      }
    }
    if (label == founders.size()) founders.push_back(s);
    labels[s] = label;
  }
  FittedMeanShift out;
  out.n_clusters = founders.size();
  out.cluster_centers = Matrix(out.n_clusters, d, 0.0);
  std::vector<std::size_t> members(out.n_clusters, 0);
  for (std::size_t s = 0; s < n; ++s) {
    for (std::size_t f = 0; f < d; ++f) out.cluster_centers(labels[s], f) += modes(s, f);
    ++members[labels[s]];
  }
  for (std::size_t c = 0; c < out.n_clusters; ++c) {
    // The divisor is at least 1, because each founder carries its own label.
    for (std::size_t f = 0; f < d; ++f) out.cluster_centers(c, f) /= static_cast<double>(members[c]);
  }
  out.labels = std::move(labels);
  out.bandwidth = bw;
  out.n_iter = n_iter;
  return out;
}

core::ParamMap MeanShift::params() const {
  core::ParamMap map{{"max_iter", max_iter}};
  if (bandwidth) {
    map.emplace("bandwidth", *bandwidth);
  } else {
    map.emplace("bandwidth", core::ParamNone{});
  }
  return map;
}

// Reads into a copy, so this configuration stays as it was; tol comes from the copy, and the range
// checks wait until fit.
Result<MeanShift, MlError> MeanShift::with_params(const core::ParamMap& map) const {
  MeanShift next = *this;
  if (auto ok = core::read_param(map, "bandwidth", next.bandwidth); !ok) return unexpected(ok.error());
  if (auto ok = core::read_param(map, "max_iter", next.max_iter); !ok) return unexpected(ok.error());
  return next;
}

}  // namespace verided::ml::cluster
