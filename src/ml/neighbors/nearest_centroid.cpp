#include "ml/neighbors/nearest_centroid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/neighbors/knn.hpp"

namespace verided::ml::neighbors {

namespace {

using core::MatrixView;
using core::MlError;
using core::VectorView;

// Rows whose label lies this close to a class value count toward its centroid.
constexpr double kSameLabel = 1e-10;

// The distinct labels ascending. NaN labels sort last and, never equal to anything, stay one
// class each (with no rows of their own).
std::vector<double> distinct_labels(VectorView y) {
  std::vector<double> classes = y.to_vector();
  std::stable_sort(classes.begin(), classes.end(), [](double a, double b) {
    return a < b || (!std::isnan(a) && std::isnan(b));
  });
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  return classes;
}

}  // namespace

core::ParamMap NearestCentroidConfig::params() const {
  return {{"shrink_threshold", shrink_threshold ? core::ParamValue(*shrink_threshold)
                                                : core::ParamValue(core::ParamNone{})}};
}

Result<void, MlError> NearestCentroidConfig::apply(const core::ParamMap& map) {
  return core::read_param(map, "shrink_threshold", shrink_threshold);
}

Result<FittedNearestCentroid, MlError> fit_nearest_centroid(const NearestCentroidConfig& config,
                                                            MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  std::vector<double> classes = distinct_labels(y);
  const std::size_t numbered = static_cast<std::size_t>(
      std::find_if(classes.begin(), classes.end(), [](double c) { return std::isnan(c); }) -
      classes.begin());

  // Each row adds to every class within 1e-10 of its label (labels closer than that but not
  // equal are separate classes sharing their rows); rows are added in row order.
  core::Matrix centroids(classes.size(), x.cols);
  std::vector<std::size_t> counts(classes.size(), 0);
  const auto first = classes.begin(), last = classes.begin() + static_cast<std::ptrdiff_t>(numbered);
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double label = y[i];
    if (std::isnan(label)) continue;
    // A window wider than the test, then the test itself on each class in it.
    for (auto it = std::lower_bound(first, last, label - 2 * kSameLabel);
         it != last && *it <= label + 2 * kSameLabel; ++it) {
      if (!(std::abs(label - *it) < kSameLabel)) continue;
      const auto k = static_cast<std::size_t>(it - first);
      ++counts[k];
      for (std::size_t j = 0; j < x.cols; ++j) centroids(k, j) += x(i, j);
    }
  }
  for (std::size_t k = 0; k < classes.size(); ++k) {
    if (counts[k] == 0) continue;
    for (std::size_t j = 0; j < x.cols; ++j) centroids(k, j) /= static_cast<double>(counts[k]);
  }

  if (config.shrink_threshold) {
    const double t = *config.shrink_threshold;
    std::vector<double> mean(x.cols, 0.0);
    for (std::size_t i = 0; i < x.rows; ++i) {
      for (std::size_t j = 0; j < x.cols; ++j) mean[j] += x(i, j);
    }
    for (double& m : mean) m /= static_cast<double>(x.rows);
    for (std::size_t k = 0; k < classes.size(); ++k) {
      for (std::size_t j = 0; j < x.cols; ++j) {
        const double diff = centroids(k, j) - mean[j];
        const double kept = std::abs(diff) - t;
        const double sign = std::isnan(diff) ? diff : std::copysign(1.0, diff);
        centroids(k, j) = mean[j] + (kept > 0.0 ? kept : 0.0) * sign;
      }
    }
  }
  return FittedNearestCentroid(std::move(classes), std::move(centroids));
}

Result<std::vector<double>, MlError> FittedNearestCentroid::predict(MatrixView x) const {
  if (x.cols != centroids_.cols()) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", centroids_.cols()),
                                              fmt::format("{} features", x.cols)));
  }
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    double label = 0.0, best = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < classes_.size(); ++k) {
      const double d = euclidean_distance(x.row(i), VectorView(centroids_.row(k)));
      if (d < best) {
        best = d;
        label = classes_[k];
      }
    }
    out[i] = label;
  }
  return out;
}

std::optional<Result<std::vector<double>, MlError>> FittedNearestCentroid::binary_scores(
    MatrixView x) const {
  if (classes_.size() != 2) return std::nullopt;
  if (x.cols != centroids_.cols()) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", centroids_.cols()),
                                              fmt::format("{} features", x.cols)));
  }
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double d0 = euclidean_distance(x.row(i), VectorView(centroids_.row(0)));
    const double d1 = euclidean_distance(x.row(i), VectorView(centroids_.row(1)));
    out[i] = d0 * d0 - d1 * d1;
  }
  return out;
}

Result<double, MlError> FittedNearestCentroid::score(MatrixView x, VectorView y) const {
  auto predicted = predict(x);
  if (!predicted) return unexpected(predicted.error());
  return accuracy_of(*predicted, y);
}

}  // namespace verided::ml::neighbors

namespace verided::ml::core {
template class ConfiguredEstimator<neighbors::NearestCentroidTraits>;
}  // namespace verided::ml::core
