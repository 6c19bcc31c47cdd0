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

// The classes of a label vector and, for each, the rows that count toward it: those whose
// label lies within 1e-10 of it (labels closer than that but not equal are separate
// classes sharing their rows). NaN labels are classes with no rows.
struct ClassRows {
  std::vector<double> classes;
  std::vector<std::vector<std::size_t>> members;

  explicit ClassRows(VectorView y) : classes(distinct_labels(y)), members(classes.size()) {
    const auto numbered =
        std::find_if(classes.begin(), classes.end(), [](double c) { return std::isnan(c); });
    for (std::size_t i = 0; i < y.size; ++i) {
      const double label = y[i];
      if (std::isnan(label)) continue;
      // A window wider than the test, then the test itself on each class in it.
      for (auto it = std::lower_bound(classes.begin(), numbered, label - 2 * kSameLabel);
           it != numbered && *it <= label + 2 * kSameLabel; ++it) {
        if (std::abs(label - *it) < kSameLabel)
          members[static_cast<std::size_t>(it - classes.begin())].push_back(i);
      }
    }
  }

  std::vector<std::size_t> counts() const {
    std::vector<std::size_t> out(members.size());
    for (std::size_t k = 0; k < members.size(); ++k) out[k] = members[k].size();
    return out;
  }
};

// Each class's mean row, summed in row order; a class without rows stays at zero.
core::Matrix class_means(MatrixView x, const ClassRows& rows) {
  core::Matrix centroids(rows.classes.size(), x.cols);
  for (std::size_t k = 0; k < rows.classes.size(); ++k) {
    if (rows.members[k].empty()) continue;
    for (std::size_t i : rows.members[k])
      for (std::size_t j = 0; j < x.cols; ++j) centroids(k, j) += x(i, j);
    const auto count = static_cast<double>(rows.members[k].size());
    for (std::size_t j = 0; j < x.cols; ++j) centroids(k, j) /= count;
  }
  return centroids;
}

// Per feature, the root of the squared deviations of the rows from their class means over
// n - classes degrees of freedom. With no degree of freedom left (a row per class) the
// deviations are all zero and so is the spread.
// The squares are taken relative to each feature's largest deviation, which neither
// overflows for rows of 1e154 nor underflows for rows of 1e-200.
std::vector<double> pooled_spread(MatrixView x, const ClassRows& rows, const core::Matrix& means) {
  std::vector<double> largest(x.cols, 0.0), spread(x.cols, 0.0);
  auto each_deviation = [&](auto visit) {
    for (std::size_t k = 0; k < rows.classes.size(); ++k)
      for (std::size_t i : rows.members[k])
        for (std::size_t j = 0; j < x.cols; ++j) visit(j, x(i, j) - means(k, j));
  };
  each_deviation([&](std::size_t j, double d) { largest[j] = std::max(largest[j], std::abs(d)); });
  each_deviation([&](std::size_t j, double d) {
    if (largest[j] > 0.0) spread[j] += (d / largest[j]) * (d / largest[j]);
  });
  const std::size_t n_classes = rows.classes.size();
  const double freedom = x.rows > n_classes ? static_cast<double>(x.rows - n_classes) : 1.0;
  for (std::size_t j = 0; j < x.cols; ++j) spread[j] = largest[j] * std::sqrt(spread[j] / freedom);
  return spread;
}

// Each centroid's squared distance from `row` over a power of two near their largest
// difference: the order of the distances, which is all the nearest rule reads, without the
// squares of 1e154 that overflow and leave every centroid equally far. A difference that is
// NaN leaves that centroid at NaN.
std::vector<double> relative_squared_distances(VectorView row, const core::Matrix& centroids) {
  double largest = 0.0;
  for (std::size_t k = 0; k < centroids.rows(); ++k)
    for (std::size_t j = 0; j < row.size; ++j) largest = std::max(largest, std::abs(row[j] - centroids(k, j)));
  const double unit =
      largest > 0.0 && std::isfinite(largest) ? std::ldexp(1.0, std::ilogb(largest)) : 1.0;
  std::vector<double> out(centroids.rows(), 0.0);
  for (std::size_t k = 0; k < centroids.rows(); ++k)
    for (std::size_t j = 0; j < row.size; ++j) {
      const double d = (row[j] - centroids(k, j)) / unit;
      out[k] += d * d;
    }
  return out;
}

// Each deviation from the overall mean shrunk toward zero by t; one no larger than t
// vanishes, and a negative t pushes the centroids away from the mean.
void shrink_toward_mean(MatrixView x, double t, core::Matrix& centroids) {
  std::vector<double> mean(x.cols, 0.0);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) mean[j] += x(i, j);
  }
  for (double& m : mean) m /= static_cast<double>(x.rows);
  for (std::size_t k = 0; k < centroids.rows(); ++k) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      const double diff = centroids(k, j) - mean[j];
      const double kept = std::abs(diff) - t;
      const double sign = std::isnan(diff) ? diff : std::copysign(1.0, diff);
      centroids(k, j) = mean[j] + (kept > 0.0 ? kept : 0.0) * sign;
    }
  }
}

// The priors, summing to one: equal, the classes' shares of their rows, or the given
// weights normalised.
Result<std::vector<double>, MlError> class_priors(const NearestCentroidConfig& config,
                                                  const std::vector<std::size_t>& counts) {
  const std::size_t n_classes = counts.size();
  std::vector<double> weights;
  switch (config.priors) {
    case CentroidPriors::Uniform:
      return std::vector<double>(n_classes, 1.0 / static_cast<double>(n_classes));
    case CentroidPriors::Empirical:
      weights.assign(counts.begin(), counts.end());
      break;
    case CentroidPriors::Given:
      if (config.given_priors.size() != n_classes) {
        return unexpected(
            MlError::shape_mismatch(fmt::format("{} priors (one per class)", n_classes),
                                    fmt::format("{} priors", config.given_priors.size())));
      }
      weights = config.given_priors;
      for (double w : weights)
        if (!(w >= 0.0) || !std::isfinite(w))
          return unexpected(
              MlError::invalid_parameter("priors", "must be non-negative and finite"));
      break;
  }
  // Weights are divided by the largest first, so that a sum of weights of 1e308 does not
  // overflow and turn every prior into 0.
  const double largest = weights.empty() ? 0.0 : *std::max_element(weights.begin(), weights.end());
  if (!(largest > 0.0))
    return unexpected(MlError::invalid_parameter("priors", "must not all be zero"));
  double total = 0.0;
  for (double& w : weights) total += (w /= largest);
  for (double& w : weights) w /= total;
  return weights;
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
  const ClassRows rows(y);
  auto prior = class_priors(config, rows.counts());
  if (!prior) return unexpected(prior.error());
  core::Matrix centroids = class_means(x, rows);
  std::vector<double> spread = pooled_spread(x, rows, centroids);
  if (config.shrink_threshold) shrink_toward_mean(x, *config.shrink_threshold, centroids);
  return FittedNearestCentroid(rows.classes, std::move(centroids), std::move(spread),
                               std::move(*prior), config.priors != CentroidPriors::Uniform);
}

Result<void, MlError> FittedNearestCentroid::check_columns(MatrixView x) const {
  if (x.cols == centroids_.cols()) return {};
  return unexpected(MlError::shape_mismatch(fmt::format("{} features", centroids_.cols()),
                                            fmt::format("{} features", x.cols)));
}

std::vector<double> FittedNearestCentroid::nearest_labels(MatrixView x) const {
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    double label = 0.0, best = std::numeric_limits<double>::infinity();
    const std::vector<double> distances = relative_squared_distances(x.row(i), centroids_);
    for (std::size_t k = 0; k < classes_.size(); ++k) {
      const double d = distances[k];
      if (d < best) {
        best = d;
        label = classes_[k];
      }
    }
    out[i] = label;
  }
  return out;
}

// The first class of the highest score; a row of NaN scores keeps the label 0, as the
// nearest-centroid rule gives it.
std::vector<double> FittedNearestCentroid::best_discriminant_labels(
    const core::Matrix& scores) const {
  std::vector<double> out(scores.rows());
  for (std::size_t i = 0; i < scores.rows(); ++i) {
    double label = 0.0, best = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < classes_.size(); ++k) {
      if (scores(i, k) > best) {
        best = scores(i, k);
        label = classes_[k];
      }
    }
    out[i] = label;
  }
  return out;
}

Result<std::vector<double>, MlError> FittedNearestCentroid::predict(MatrixView x) const {
  if (auto ok = check_columns(x); !ok) return unexpected(ok.error());
  if (!predict_by_discriminant_) return nearest_labels(x);
  auto scores = decision_function(x);
  if (!scores) return unexpected(scores.error());
  return best_discriminant_labels(*scores);
}

Result<core::Matrix, MlError> FittedNearestCentroid::decision_function(MatrixView x) const {
  if (auto ok = check_columns(x); !ok) return unexpected(ok.error());
  const std::size_t n_classes = classes_.size();
  std::vector<double> log_prior(n_classes), scale(x.cols);
  for (std::size_t k = 0; k < n_classes; ++k) log_prior[k] = 2.0 * std::log(class_prior_[k]);
  for (std::size_t j = 0; j < x.cols; ++j)
    scale[j] = within_class_std_dev_[j] > 0.0 ? within_class_std_dev_[j] : 1.0;
  core::Matrix out(x.rows, n_classes);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t k = 0; k < n_classes; ++k) {
      double distance = 0.0;
      for (std::size_t j = 0; j < x.cols; ++j) {
        const double z = (x(i, j) - centroids_(k, j)) / scale[j];
        distance += z * z;
      }
      out(i, k) = log_prior[k] - distance;
    }
  }
  return out;
}

Result<core::Matrix, MlError> FittedNearestCentroid::predict_proba(MatrixView x) const {
  auto scores = decision_function(x);
  if (!scores) return unexpected(scores.error());
  core::Matrix& p = *scores;
  for (std::size_t i = 0; i < p.rows(); ++i) {
    double top = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < p.cols(); ++k) top = std::max(top, p(i, k));
    double total = 0.0;
    for (std::size_t k = 0; k < p.cols(); ++k) {
      p(i, k) = std::exp(p(i, k) - top);  // shifted by the row's maximum: no overflow
      total += p(i, k);
    }
    for (std::size_t k = 0; k < p.cols(); ++k) p(i, k) /= total;
  }
  return std::move(p);
}

std::optional<Result<std::vector<double>, MlError>> FittedNearestCentroid::binary_scores(
    MatrixView x) const {
  if (classes_.size() != 2) return std::nullopt;
  auto scores = decision_function(x);
  if (!scores) return unexpected(scores.error());
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) out[i] = (*scores)(i, 1) - (*scores)(i, 0);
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
