// The neighbour estimators: KNeighborsRegressor and KNeighborsClassifier answer from the
// k nearest training rows, RadiusNeighborsRegressor and RadiusNeighborsClassifier from
// every training row within a radius, under the Euclidean distance. Regressors average
// the neighbours' targets, classifiers take a vote among their labels (equal totals go
// to the smallest label). A fitted model keeps its training rows and, below 16 features
// or when asked, a KdTree over them. Fitted models are immutable; any thread may predict.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"
#include "ml/neighbors/kdtree.hpp"

namespace verided::ml::neighbors {

using core::EstimatorKind;
using core::FitOptions;
using core::FittedModel;
using core::MlError;
using core::ParamMap;

enum class NeighborAlgorithm : std::uint8_t {
  BruteForce = 0,
  Tree = 1,
  Auto = 2,  // a tree for fewer than 16 features
};

enum class NeighborWeights : std::uint8_t {
  Uniform = 0,
  Distance = 1,  // 1/d, and 1e15 at distance 0
};

// Of KNeighborsRegressor and KNeighborsClassifier. n_neighbors is kept signed so that fit
// can refuse a negative one taken from a map.
struct KNeighborsConfig {
  std::int64_t n_neighbors = 5;
  std::uint64_t leaf_size = 30;
  NeighborAlgorithm algorithm = NeighborAlgorithm::Auto;
  NeighborWeights weights = NeighborWeights::Uniform;

  ParamMap params() const;  // {"n_neighbors": Int}
  Result<void, MlError> apply(const ParamMap& map);
  bool operator==(const KNeighborsConfig&) const = default;
};

// Of RadiusNeighborsRegressor and RadiusNeighborsClassifier.
struct RadiusNeighborsConfig {
  double radius = 1.0;
  std::uint64_t leaf_size = 30;
  NeighborAlgorithm algorithm = NeighborAlgorithm::Auto;
  NeighborWeights weights = NeighborWeights::Uniform;

  ParamMap params() const;  // {"radius": Float}
  Result<void, MlError> apply(const ParamMap& map);
  bool operator==(const RadiusNeighborsConfig&) const = default;
};

// What every fitted neighbour model keeps: copies of X and y, the tree when one was asked
// for, and the weighting.
struct TrainingSet {
  Matrix x;
  std::vector<double> y;
  std::optional<KdTree> tree;
  NeighborWeights weights = NeighborWeights::Uniform;
};

// Shared by the four fitted models: predict refuses another column count (ShapeMismatch
// "{} features" against "{} features"), score predicts and measures against y.
class FittedNeighbors : public FittedModel {
 public:
  explicit FittedNeighbors(TrainingSet set) : set_(std::move(set)) {}
  const TrainingSet& training() const { return set_; }
  // R² for the regressors, accuracy for the classifiers; pairs are taken up to the shorter
  // of the prediction and y.
  virtual Result<double, MlError> score(core::MatrixView x, core::VectorView y) const = 0;

 protected:
  Result<void, MlError> check_features(core::MatrixView x) const;
  TrainingSet set_;
};

class FittedKNeighborsRegressor final : public FittedNeighbors {
 public:
  FittedKNeighborsRegressor(TrainingSet set, std::uint64_t n_neighbors)
      : FittedNeighbors(std::move(set)), n_neighbors_(n_neighbors) {}
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  Result<double, MlError> score(core::MatrixView x, core::VectorView y) const override;

 private:
  std::uint64_t n_neighbors_;
};

class FittedKNeighborsClassifier final : public FittedNeighbors {
 public:
  FittedKNeighborsClassifier(TrainingSet set, std::uint64_t n_neighbors)
      : FittedNeighbors(std::move(set)), n_neighbors_(n_neighbors) {}
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  // Two classes: the greater label's share of the neighbours' weight.
  std::optional<Result<std::vector<double>, MlError>> binary_scores(
      core::MatrixView x) const override;
  bool binary_scores_are_shares() const override { return true; }
  // Each class's share of the neighbours' weight, classes ascending.
  std::optional<Result<Matrix, MlError>> class_probabilities(core::MatrixView x) const override;
  Result<double, MlError> score(core::MatrixView x, core::VectorView y) const override;

 private:
  std::uint64_t n_neighbors_;
};

// predict fails as a whole with InvalidInput "no neighbors found within radius {} for
// sample {}" at the first row without a training row within the radius.
class FittedRadiusNeighborsRegressor final : public FittedNeighbors {
 public:
  FittedRadiusNeighborsRegressor(TrainingSet set, double radius)
      : FittedNeighbors(std::move(set)), radius_(radius) {}
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  Result<double, MlError> score(core::MatrixView x, core::VectorView y) const override;

 private:
  double radius_;
};

class FittedRadiusNeighborsClassifier final : public FittedNeighbors {
 public:
  FittedRadiusNeighborsClassifier(TrainingSet set, double radius)
      : FittedNeighbors(std::move(set)), radius_(radius) {}
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  // Two classes: the greater label's share of the neighbours' weight.
  std::optional<Result<std::vector<double>, MlError>> binary_scores(
      core::MatrixView x) const override;
  bool binary_scores_are_shares() const override { return true; }
  // Each class's share of the neighbours' weight, classes ascending.
  std::optional<Result<Matrix, MlError>> class_probabilities(core::MatrixView x) const override;
  Result<double, MlError> score(core::MatrixView x, core::VectorView y) const override;

 private:
  double radius_;
};

// The fits. Each checks, in order: the samples, finiteness of X, its own parameter
// (n_neighbors not negative, and for the regressor at most the row count; radius above 0).
Result<FittedKNeighborsRegressor, MlError> fit_k_neighbors_regressor(const KNeighborsConfig& config,
                                                                    core::MatrixView x,
                                                                    core::VectorView y);
Result<FittedKNeighborsClassifier, MlError> fit_k_neighbors_classifier(
    const KNeighborsConfig& config, core::MatrixView x, core::VectorView y);
Result<FittedRadiusNeighborsRegressor, MlError> fit_radius_neighbors_regressor(
    const RadiusNeighborsConfig& config, core::MatrixView x, core::VectorView y);
Result<FittedRadiusNeighborsClassifier, MlError> fit_radius_neighbors_classifier(
    const RadiusNeighborsConfig& config, core::MatrixView x, core::VectorView y);

// R² of a prediction: 0 when y has no variance (also for an empty y).
double r2_of(std::span<const double> predicted, core::VectorView y);
// The share of pairs within 1e-10 of each other, over len(y) (NaN for an empty y).
double accuracy_of(std::span<const double> predicted, core::VectorView y);

struct KNeighborsRegressorTraits
    : core::EstimatorTraits<KNeighborsConfig, EstimatorKind::Regressor> {
  static constexpr std::string_view kName = "KNeighborsRegressor";
  static constexpr auto fit = &fit_k_neighbors_regressor;
};
using KNeighborsRegressor = core::ConfiguredEstimator<KNeighborsRegressorTraits>;

struct KNeighborsClassifierTraits
    : core::EstimatorTraits<KNeighborsConfig, EstimatorKind::Classifier> {
  static constexpr std::string_view kName = "KNeighborsClassifier";
  static constexpr auto fit = &fit_k_neighbors_classifier;
};
using KNeighborsClassifier = core::ConfiguredEstimator<KNeighborsClassifierTraits>;

struct RadiusNeighborsRegressorTraits
    : core::EstimatorTraits<RadiusNeighborsConfig, EstimatorKind::Regressor> {
  static constexpr std::string_view kName = "RadiusNeighborsRegressor";
  static constexpr auto fit = &fit_radius_neighbors_regressor;
};
using RadiusNeighborsRegressor = core::ConfiguredEstimator<RadiusNeighborsRegressorTraits>;

struct RadiusNeighborsClassifierTraits
    : core::EstimatorTraits<RadiusNeighborsConfig, EstimatorKind::Classifier> {
  static constexpr std::string_view kName = "RadiusNeighborsClassifier";
  static constexpr auto fit = &fit_radius_neighbors_classifier;
};
using RadiusNeighborsClassifier = core::ConfiguredEstimator<RadiusNeighborsClassifierTraits>;

// The module's five registrations (the four above and NearestCentroid), in registration
// order, for the catalogue.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::neighbors

namespace verided::ml::core {
extern template class ConfiguredEstimator<neighbors::KNeighborsRegressorTraits>;
extern template class ConfiguredEstimator<neighbors::KNeighborsClassifierTraits>;
extern template class ConfiguredEstimator<neighbors::RadiusNeighborsRegressorTraits>;
extern template class ConfiguredEstimator<neighbors::RadiusNeighborsClassifierTraits>;
}  // namespace verided::ml::core
