#include "ml/cluster/estimators.hpp"

#include <array>

namespace verided::ml::cluster {

std::span<const core::EstimatorRegistration> registrations() {
  using core::empty_default_params;
  using core::EstimatorKind;
  using core::registry_factory;
  static constexpr std::array<core::EstimatorRegistration, 6> kRegistrations = {{
      {"SpectralClustering", &registry_factory<SpectralClusteringEstimator>, &empty_default_params,
       EstimatorKind::Clusterer},
      {"MiniBatchKMeans", &registry_factory<MiniBatchKMeansEstimator>, &empty_default_params,
       EstimatorKind::Clusterer},
      {"OPTICS", &registry_factory<OpticsEstimator>, &empty_default_params, EstimatorKind::Clusterer},
      {"Birch", &registry_factory<BirchEstimator>, &empty_default_params, EstimatorKind::Clusterer},
      {"AffinityPropagation", &registry_factory<AffinityPropagationEstimator>,
       &empty_default_params, EstimatorKind::Clusterer},
      {"MeanShift", &registry_factory<MeanShiftEstimator>, &empty_default_params,
       EstimatorKind::Clusterer},
  }};
  return kRegistrations;
}

}  // namespace verided::ml::cluster
