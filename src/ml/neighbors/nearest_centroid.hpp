// NearestCentroid: each class of the training set reduced to the mean of its rows,
// optionally shrunk toward the overall mean by a fixed threshold; a row is given the class
// of the nearest centroid (Euclidean), the smallest label among equally near ones. The
// fitted model keeps only the classes and centroids; any thread may predict.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"

namespace verided::ml::neighbors {

struct NearestCentroidConfig {
  // Not range-checked: zero, negative (pushes centroids away from the mean) and NaN are used
  // as they are.
  std::optional<double> shrink_threshold;

  core::ParamMap params() const;  // {"shrink_threshold": Float or None}
  Result<void, core::MlError> apply(const core::ParamMap& map);
  bool operator==(const NearestCentroidConfig&) const = default;
};

class FittedNearestCentroid final : public core::FittedModel {
 public:
  FittedNearestCentroid(std::vector<double> classes, core::Matrix centroids)
      : classes_(std::move(classes)), centroids_(std::move(centroids)) {}

  // ShapeMismatch "{} features" against "{} features" for another column count. A row
  // holding NaN is at NaN distance from every centroid and is predicted 0.
  Result<std::vector<double>, core::MlError> predict(core::MatrixView x) const override;
  // Two classes: the squared distance to the smaller class's centroid less that to the
  // greater's, positive where the greater class is nearer.
  std::optional<Result<std::vector<double>, core::MlError>> binary_scores(
      core::MatrixView x) const override;
  // Accuracy as the neighbour classifiers score it.
  Result<double, core::MlError> score(core::MatrixView x, core::VectorView y) const;

  const std::vector<double>& classes() const { return classes_; }  // ascending
  const core::Matrix& centroids() const { return centroids_; }     // one row per class

 private:
  std::vector<double> classes_;
  core::Matrix centroids_;
};

// Checks the samples and the finiteness of X. The classes are the distinct label values;
// each centroid averages the rows whose label lies within 1e-10 of its class.
Result<FittedNearestCentroid, core::MlError> fit_nearest_centroid(
    const NearestCentroidConfig& config, core::MatrixView x, core::VectorView y);

struct NearestCentroidTraits
    : core::EstimatorTraits<NearestCentroidConfig, core::EstimatorKind::Classifier> {
  static constexpr std::string_view kName = "NearestCentroid";
  static constexpr auto fit = &fit_nearest_centroid;
};
using NearestCentroid = core::ConfiguredEstimator<NearestCentroidTraits>;

}  // namespace verided::ml::neighbors

namespace verided::ml::core {
extern template class ConfiguredEstimator<neighbors::NearestCentroidTraits>;
}  // namespace verided::ml::core
