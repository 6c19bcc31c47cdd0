// Six clusterers behind the estimator contract: SpectralClustering, MiniBatchKMeans,
// OPTICS, Birch, AffinityPropagation and MeanShift. Each estimator is the configured
// estimator (ml/core) over its model type; fit ignores y and boxes the model's fitted
// record, whose predict gives the model's cluster numbers as f64: nearest centre for the
// centroid models, the training labels for spectral clustering and OPTICS (which refuse
// another row count). with_params takes the model's keys by the shared reader rule.
// kind() is Clusterer.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/birch.hpp"
#include "ml/cluster/kmeans.hpp"
#include "ml/cluster/meanshift.hpp"
#include "ml/cluster/optics.hpp"
#include "ml/cluster/spectral.hpp"
#include "ml/core/configured_estimator.hpp"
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

// The traits of the clusterer over a model type: its kName, its Fitted record and the
// record's fit(x), params() and with_params(map).
template <class Model>
struct ClusterTraits : core::EstimatorTraits<Model, core::EstimatorKind::Clusterer> {
  static constexpr std::string_view kName = Model::kName;
  static Result<FittedClusterer<typename Model::Fitted>, core::MlError> fit(const Model& model,
                                                                           core::MatrixView x) {
    auto fitted = model.fit(x);
    if (!fitted) return unexpected(std::move(fitted.error()));
    return FittedClusterer<typename Model::Fitted>(std::move(*fitted));
  }
  static Result<void, core::MlError> apply(Model& model, const core::ParamMap& map) {
    auto next = model.with_params(map);
    if (!next) return unexpected(std::move(next.error()));
    model = std::move(*next);
    return {};
  }
};

template <class Model>
using ClusterEstimator = core::ConfiguredEstimator<ClusterTraits<Model>>;

using SpectralClusteringEstimator = ClusterEstimator<SpectralClustering>;
using MiniBatchKMeansEstimator = ClusterEstimator<MiniBatchKMeans>;
using OpticsEstimator = ClusterEstimator<OPTICS>;
using BirchEstimator = ClusterEstimator<Birch>;
using AffinityPropagationEstimator = ClusterEstimator<AffinityPropagation>;
using MeanShiftEstimator = ClusterEstimator<MeanShift>;

// The six registrations in registration order, for the catalogue.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::cluster

namespace verided::ml::core {
extern template class ConfiguredEstimator<cluster::ClusterTraits<cluster::SpectralClustering>>;
extern template class ConfiguredEstimator<cluster::ClusterTraits<cluster::MiniBatchKMeans>>;
extern template class ConfiguredEstimator<cluster::ClusterTraits<cluster::OPTICS>>;
extern template class ConfiguredEstimator<cluster::ClusterTraits<cluster::Birch>>;
extern template class ConfiguredEstimator<cluster::ClusterTraits<cluster::AffinityPropagation>>;
extern template class ConfiguredEstimator<cluster::ClusterTraits<cluster::MeanShift>>;
}  // namespace verided::ml::core
