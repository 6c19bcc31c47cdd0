// Six clusterers behind the estimator contract: SpectralClustering, MiniBatchKMeans,
// OPTICS, Birch, AffinityPropagation and MeanShift. Each estimator holds its configuration;
// fit ignores y and boxes the model's fitted record, whose predict gives the model's cluster
// numbers as f64: nearest centre for the centroid models, the training labels for spectral
// clustering and OPTICS (which refuse another row count). with_params takes the model's
// keys by the shared reader rule. kind() is Clusterer.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "core/result.hpp"
#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/birch.hpp"
#include "ml/cluster/kmeans.hpp"
#include "ml/cluster/meanshift.hpp"
#include "ml/cluster/optics.hpp"
#include "ml/cluster/spectral.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"

namespace verided::ml::cluster {

template <class Record>
class FittedClusterer final : public core::FittedModel {
 public:
  explicit FittedClusterer(Record record) : record_(std::move(record)) {}
  const Record& record() const { return record_; }
  Result<std::vector<double>, core::MlError> predict(core::MatrixView x) const override {
    return record_.predict_labels(x);
  }

 private:
  Record record_;
};

template <class Model>
class ClusterEstimator final : public core::Estimator {
 public:
  using Fitted = FittedClusterer<typename Model::Fitted>;

  ClusterEstimator() = default;
  explicit ClusterEstimator(Model model) : model_(std::move(model)) {}
  const Model& model() const { return model_; }

  Result<std::unique_ptr<core::FittedModel>, core::MlError> fit(
      core::MatrixView x, core::VectorView, const core::FitOptions&) const override {
    auto fitted = model_.fit(x);
    if (!fitted) return unexpected(std::move(fitted.error()));
    return std::make_unique<Fitted>(std::move(*fitted));
  }
  core::ParamMap params() const override { return model_.params(); }
  Result<std::unique_ptr<core::Estimator>, core::MlError> with_params(
      const core::ParamMap& map) const override {
    auto next = model_.with_params(map);
    if (!next) return unexpected(std::move(next.error()));
    return std::make_unique<ClusterEstimator>(std::move(*next));
  }
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<ClusterEstimator>(model_);
  }
  core::EstimatorKind kind() const override { return core::EstimatorKind::Clusterer; }

 private:
  Model model_;
};

using SpectralClusteringEstimator = ClusterEstimator<SpectralClustering>;
using MiniBatchKMeansEstimator = ClusterEstimator<MiniBatchKMeans>;
using OpticsEstimator = ClusterEstimator<OPTICS>;
using BirchEstimator = ClusterEstimator<Birch>;
using AffinityPropagationEstimator = ClusterEstimator<AffinityPropagation>;
using MeanShiftEstimator = ClusterEstimator<MeanShift>;

// The six registrations in registration order, for the catalogue.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::cluster
