#include "ml/preprocessing/imputers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "ml/preprocessing/internal/common.hpp"

namespace verided::ml::preprocessing {
namespace {

using internal::is_missing;
using internal::median_of;

// The most frequent bit pattern; among equally frequent values the smallest in the total
// order of doubles (-0 before 0), so the choice does not depend on hashing.
double most_frequent_of(std::vector<double> values) {
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return std::strong_order(a, b) < 0; });
  double best = values[0];
  std::size_t best_count = 0;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i + 1;
    while (j < values.size() &&
           std::bit_cast<std::uint64_t>(values[j]) == std::bit_cast<std::uint64_t>(values[i])) {
      ++j;
    }
    if (j - i > best_count) {
      best_count = j - i;
      best = values[i];
    }
    i = j;
  }
  return best;
}

// The columns of x without a present value, ascending.
std::vector<std::size_t> empty_columns(MatrixView x, double missing_value) {
  std::vector<std::size_t> empty;
  for (std::size_t j = 0; j < x.cols; ++j) {
    bool any = false;
    for (std::size_t i = 0; i < x.rows && !any; ++i) any = !is_missing(x(i, j), missing_value);
    if (!any) empty.push_back(j);
  }
  return empty;
}

// x's columns except the empty ones, in order, from a copy that already holds every column;
// taken by value so that the usual case, no empty column, hands the copy back unmoved.
Matrix without_columns(Matrix full, std::span<const std::size_t> empty, std::size_t d) {
  if (empty.empty()) return full;
  Matrix out(full.rows(), full.cols() - empty.size());
  for (std::size_t i = 0; i < full.rows(); ++i) {
    std::size_t next = 0, k = 0;
    for (std::size_t j = 0; j < full.cols(); ++j) {
      if (j < d && next < empty.size() && empty[next] == j) {
        ++next;
        continue;
      }
      out(i, k++) = full(i, j);
    }
  }
  return out;
}

}  // namespace

Result<FittedSimpleImputer, MlError> SimpleImputer::fit(MatrixView x) const {
  if (x.rows == 0) return std::unexpected(MlError::invalid_input("X has 0 samples"));
  FittedSimpleImputer fitted;
  fitted.statistics.resize(x.cols);
  fitted.empty_features = empty_columns(x, missing_value);
  for (std::size_t j = 0; j < x.cols; ++j) {
    if (std::binary_search(fitted.empty_features.begin(), fitted.empty_features.end(), j)) {
      fitted.statistics[j] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    if (strategy == ImputeStrategy::Constant) {
      fitted.statistics[j] = fill_value;
      continue;
    }
    std::vector<double> present;
    present.reserve(x.rows);
    for (std::size_t i = 0; i < x.rows; ++i) {
      if (!is_missing(x(i, j), missing_value)) present.push_back(x(i, j));
    }
    switch (strategy) {
      case ImputeStrategy::Mean: {
        double sum = 0.0;
        for (double v : present) sum += v;
        fitted.statistics[j] = sum / static_cast<double>(present.size());
        break;
      }
      case ImputeStrategy::Median:
        fitted.statistics[j] = median_of(std::move(present));
        break;
      case ImputeStrategy::MostFrequent:
        fitted.statistics[j] = most_frequent_of(std::move(present));
        break;
      case ImputeStrategy::Constant:
        break;
    }
  }
  fitted.missing_value = missing_value;
  fitted.n_features = x.cols;
  fitted.add_indicator = add_indicator;
  return fitted;
}

Result<Matrix, MlError> FittedSimpleImputer::transform(MatrixView x) const {
  if (auto ok = internal::check_columns(n_features, x); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const std::size_t d = n_features;
  Matrix out(x.rows, add_indicator ? 2 * d : d);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < d; ++j) {
      const double v = x(i, j);
      const bool missing = is_missing(v, missing_value);
      out(i, j) = missing ? statistics[j] : v;
      if (add_indicator) out(i, d + j) = missing ? 1.0 : 0.0;
    }
  }
  return without_columns(std::move(out), empty_features, d);
}

Result<FittedKNNImputer, MlError> KNNImputer::fit(MatrixView x) const {
  if (n_neighbors == 0) {
    return std::unexpected(MlError::invalid_parameter("n_neighbors", "must be >= 1"));
  }
  if (x.rows < n_neighbors) {
    return std::unexpected(MlError::invalid_parameter(
        "n_neighbors", fmt::format("must be <= n_samples ({}), got {}", x.rows, n_neighbors)));
  }
  FittedKNNImputer fitted;
  fitted.training_rows = Matrix::copy_of(x);
  fitted.n_neighbors = n_neighbors;
  fitted.missing_value = missing_value;
  fitted.n_features = x.cols;
  fitted.weight_by_distance = weight_by_distance;
  fitted.empty_features = empty_columns(x, missing_value);
  return fitted;
}

namespace {

// sqrt(d/k · Σ squared differences) over the k coordinates both rows have; NaN when they
// share none.
double nan_euclidean(MatrixView a, std::size_t r, MatrixView b, std::size_t t, double missing_value) {
  std::size_t shared = 0;
  double sum = 0.0;
  for (std::size_t c = 0; c < a.cols; ++c) {
    const double u = a(r, c), v = b(t, c);
    if (is_missing(u, missing_value) || is_missing(v, missing_value)) continue;
    ++shared;
    sum += (u - v) * (u - v);
  }
  if (shared == 0) return std::numeric_limits<double>::quiet_NaN();
  return std::sqrt(static_cast<double>(a.cols) / static_cast<double>(shared) * sum);
}

// The mean of column c over the training rows that have it; NaN when none does.
double present_mean(MatrixView train, std::size_t c, double missing_value) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t t = 0; t < train.rows; ++t) {
    if (is_missing(train(t, c), missing_value)) continue;
    sum += train(t, c);
    ++count;
  }
  return count == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(count);
}

}  // namespace

Result<Matrix, MlError> FittedKNNImputer::transform(MatrixView x) const {
  if (auto ok = internal::check_columns(n_features, x); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const std::size_t d = n_features;
  const MatrixView train = training_rows.view();
  Matrix out = Matrix::copy_of(x);
  struct Donor {
    double distance;  // NaN when the rows share no coordinate
    std::size_t row;
  };
  std::vector<double> distances(train.rows);
  std::vector<Donor> donors;
  donors.reserve(train.rows);
  for (std::size_t r = 0; r < x.rows; ++r) {
    bool any_missing = false;
    for (std::size_t c = 0; c < d && !any_missing; ++c) any_missing = is_missing(x(r, c), missing_value);
    if (!any_missing) continue;
    for (std::size_t t = 0; t < train.rows; ++t) distances[t] = nan_euclidean(x, r, train, t, missing_value);

    for (std::size_t c = 0; c < d; ++c) {
      if (!is_missing(x(r, c), missing_value)) continue;
      // The donors of a cell are the training rows that have its column, nearest first:
      // a near row missing the value too would leave the cell empty while others can fill it.
      donors.clear();
      for (std::size_t t = 0; t < train.rows; ++t)
        if (!is_missing(train(t, c), missing_value)) donors.push_back({distances[t], t});
      if (donors.empty()) continue;
      const bool any_distance = std::any_of(donors.begin(), donors.end(),
                                            [](const Donor& dn) { return !std::isnan(dn.distance); });
      if (!any_distance) {
        // No donor shares a coordinate with the row: the column's mean is the best guess.
        out(r, c) = present_mean(train, c, missing_value);
        continue;
      }
      std::stable_sort(donors.begin(), donors.end(), [](const Donor& a, const Donor& b) {
        if (std::isnan(a.distance)) return false;
        return std::isnan(b.distance) || a.distance < b.distance;
      });
      const std::size_t q = std::min(n_neighbors, donors.size());
      // Distance weights: a donor at distance 0 takes all the weight (shared with the others
      // at 0); a donor at an unknown distance takes none.
      const bool exact = weight_by_distance && donors[0].distance == 0.0;
      double weighted = 0.0, total = 0.0;
      for (std::size_t k = 0; k < q; ++k) {
        const double dist = donors[k].distance;
        double weight = 1.0;
        if (std::isnan(dist)) {
          weight = 0.0;
        } else if (exact) {
          weight = dist == 0.0 ? 1.0 : 0.0;
        } else if (weight_by_distance) {
          weight = 1.0 / dist;
        }
        weighted += weight * train(donors[k].row, c);
        total += weight;
      }
      out(r, c) = weighted / total;
    }
  }
  return without_columns(std::move(out), empty_features, d);
}

}  // namespace verided::ml::preprocessing
