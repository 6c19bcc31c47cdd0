/*
 * Builds the table of registrations for the miscellaneous estimators and emits the compiled
 * members of their class template instantiations. The header declares those instantiations extern,
 * so other sources rely on the definitions here. A new type therefore needs its tag in the header
 * and, below, both a table entry and an instantiation.
 */
#include "ml/misc/estimators.hpp"

#include <fmt/format.h>

#include <array>

#include "ml/core/configured_estimator_defs.hpp"

namespace verided::ml::misc {

namespace {

template <class Type>
constexpr core::EstimatorRegistration registration() {
  return core::registration_of<MiscEstimator<Type>>();
}

}  // namespace

// Reached through the generic misc_fit template, which overload resolution picks just for a tag
// without its own non-template misc_fit.
Result<std::unique_ptr<core::FittedModel>, MlError> not_fitted_yet(std::string_view name) {
  return unexpected(MlError::unsupported(fmt::format("{} cannot be fitted yet", name)));
}

std::span<const core::EstimatorRegistration> registrations() {
  // Static storage keeps the returned span valid after the call. The size is written out, so a
  // sixteenth entry does not compile until it is raised.
  static constexpr std::array<core::EstimatorRegistration, 15> kRegistrations = {
      registration<GaussianNBType>(),
      registration<BernoulliNBType>(),
      registration<LinearDiscriminantAnalysisType>(),
      registration<QuadraticDiscriminantAnalysisType>(),
      registration<GaussianProcessRegressorType>(),
      registration<MLPClassifierType>(),
      registration<MLPRegressorType>(),
      registration<CalibratedClassifierCVType>(),
      registration<IsotonicRegressionType>(),
      registration<PLSRegressionType>(),
      registration<PLSCanonicalType>(),
      registration<MultinomialNBType>(),
      registration<CCAType>(),
      registration<LabelPropagationType>(),
      registration<LabelSpreadingType>(),
  };
  return kRegistrations;
}

}  // namespace verided::ml::misc

namespace verided::ml::core {
// An explicit instantiation must stand in a namespace enclosing the template, hence core rather
// than misc. Each line answers an extern declaration in the header; dropping one can leave
// undefined symbols at link time.
template class ConfiguredEstimator<misc::MiscTraits<misc::GaussianNBType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::BernoulliNBType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::MultinomialNBType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::LinearDiscriminantAnalysisType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::QuadraticDiscriminantAnalysisType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::GaussianProcessRegressorType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::MLPClassifierType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::MLPRegressorType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::CalibratedClassifierCVType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::IsotonicRegressionType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::PLSRegressionType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::PLSCanonicalType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::CCAType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::LabelPropagationType>>;
template class ConfiguredEstimator<misc::MiscTraits<misc::LabelSpreadingType>>;
}  // namespace verided::ml::core
