// NearestCentroid: each class of the training set reduced to the mean of its rows,
// optionally shrunk toward the overall mean by a fixed threshold; a row is given the class
// of the nearest centroid (Euclidean), the smallest label among equally near ones. Beside
// the centroids the fit keeps the pooled within-class spread of each feature and the class
// priors: they give a discriminant (a diagonal Gaussian per class with shared variances)
// whose scores rank the classes and whose softmax gives their probabilities. With priors
// other than uniform, predict takes the best discriminant instead of the nearest centroid.
// Any thread may predict.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"

namespace verided::ml::neighbors {

// How the class priors are set: equal, the class frequencies of the training labels, or
// given weights (one per class, ascending label order, normalised at fit).
enum class CentroidPriors : std::uint8_t { Uniform, Empirical, Given };

struct NearestCentroidConfig {
  // Not range-checked: zero, negative (pushes centroids away from the mean) and NaN are used
  // as they are.
  std::optional<double> shrink_threshold;
  CentroidPriors priors = CentroidPriors::Uniform;
  std::vector<double> given_priors;  // read with CentroidPriors::Given only

  core::ParamMap params() const;  // {"shrink_threshold": Float or None}
  Result<void, core::MlError> apply(const core::ParamMap& map);
  bool operator==(const NearestCentroidConfig&) const = default;
};

class FittedNearestCentroid final : public core::FittedModel {
 public:
  // A model built without a fit: unit spread, uniform priors.
  FittedNearestCentroid(std::vector<double> classes, core::Matrix centroids)
      : FittedNearestCentroid(classes, std::move(centroids), {}, {}, false) {
    within_class_std_dev_.assign(centroids_.cols(), 1.0);
    class_prior_.assign(classes_.size(), 1.0 / static_cast<double>(classes_.size()));
  }
  FittedNearestCentroid(std::vector<double> classes, core::Matrix centroids,
                        std::vector<double> within_class_std_dev, std::vector<double> class_prior,
                        bool predict_by_discriminant)
      : classes_(std::move(classes)),
        centroids_(std::move(centroids)),
        within_class_std_dev_(std::move(within_class_std_dev)),
        class_prior_(std::move(class_prior)),
        predict_by_discriminant_(predict_by_discriminant) {}

  // ShapeMismatch "{} features" against "{} features" for another column count. A row
  // holding NaN is at NaN distance from every centroid and is predicted 0.
  Result<std::vector<double>, core::MlError> predict(core::MatrixView x) const override;
  // One column per class: 2 log prior_k - sum_j ((x_j - centroid_kj) / s_j)^2, twice the
  // log-posterior of a diagonal Gaussian with the pooled spread s up to a per-row constant.
  // A feature without spread (s_j = 0) is measured unscaled.
  Result<core::Matrix, core::MlError> decision_function(core::MatrixView x) const;
  // The row-wise softmax of decision_function.
  Result<core::Matrix, core::MlError> predict_proba(core::MatrixView x) const;
  std::optional<Result<core::Matrix, core::MlError>> class_probabilities(core::MatrixView x) const override {
    return predict_proba(x);
  }
  std::optional<Result<core::Matrix, core::MlError>> class_decisions(core::MatrixView x) const override {
    return decision_function(x);
  }
  // Two classes: the greater class's discriminant less the smaller's.
  std::optional<Result<std::vector<double>, core::MlError>> binary_scores(
      core::MatrixView x) const override;
  // Accuracy as the neighbour classifiers score it.
  Result<double, core::MlError> score(core::MatrixView x, core::VectorView y) const;

  const std::vector<double>& classes() const { return classes_; }  // ascending
  const core::Matrix& centroids() const { return centroids_; }     // one row per class
  // sqrt(sum of squared deviations from the own class mean / (n - classes)), per feature.
  const std::vector<double>& within_class_std_dev() const { return within_class_std_dev_; }
  const std::vector<double>& class_prior() const { return class_prior_; }  // sums to 1

 private:
  Result<void, core::MlError> check_columns(core::MatrixView x) const;
  std::vector<double> nearest_labels(core::MatrixView x) const;
  std::vector<double> best_discriminant_labels(const core::Matrix& scores) const;

  std::vector<double> classes_;
  core::Matrix centroids_;
  std::vector<double> within_class_std_dev_;
  std::vector<double> class_prior_;
  bool predict_by_discriminant_ = false;
};

// Checks the samples and the finiteness of X. The classes are the distinct label values;
// each centroid averages the rows whose label lies within 1e-10 of its class. Given priors
// must be one per class (ShapeMismatch), non-negative and not all zero (InvalidParameter
// "priors").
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
