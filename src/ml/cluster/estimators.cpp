/*
 * Lists the six clusterers for registration and holds the one place where their estimator
 * templates are instantiated.
 */
#include "ml/cluster/estimators.hpp"

#include <array>

#include "ml/core/configured_estimator_defs.hpp"

namespace verided::ml::cluster {

// The array is static, so the returned span stays valid after the call.
std::span<const core::EstimatorRegistration> registrations() {
  static constexpr std::array<core::EstimatorRegistration, 6> kRegistrations = {
      core::registration_of<SpectralClusteringEstimator>(),
      core::registration_of<MiniBatchKMeansEstimator>(),
      core::registration_of<OpticsEstimator>(),
      core::registration_of<BirchEstimator>(),
      core::registration_of<AffinityPropagationEstimator>(),
      core::registration_of<MeanShiftEstimator>(),
  };
  return kRegistrations;
}

}  // namespace verided::ml::cluster

namespace verided::ml::core {
// These match the extern template declarations in the header, which keep including files from
// instantiating the classes implicitly. A new clusterer needs a line in both lists and an entry in
// the array above.
template class ConfiguredEstimator<cluster::ClusterTraits<cluster::SpectralClustering>>;
template class ConfiguredEstimator<cluster::ClusterTraits<cluster::MiniBatchKMeans>>;
template class ConfiguredEstimator<cluster::ClusterTraits<cluster::OPTICS>>;
template class ConfiguredEstimator<cluster::ClusterTraits<cluster::Birch>>;
template class ConfiguredEstimator<cluster::ClusterTraits<cluster::AffinityPropagation>>;
template class ConfiguredEstimator<cluster::ClusterTraits<cluster::MeanShift>>;
}  // namespace verided::ml::core
