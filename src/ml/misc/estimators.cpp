#include "ml/misc/estimators.hpp"

#include <fmt/format.h>

#include <array>

namespace verided::ml::misc {

namespace {

template <class Type>
constexpr core::EstimatorRegistration registration() {
  return {Type::kName, &core::registry_factory<MiscEstimator<Type>>, &core::empty_default_params,
          Type::kKind};
}

}  // namespace

Result<std::unique_ptr<core::FittedModel>, MlError> not_fitted_yet(std::string_view name) {
  return unexpected(MlError::unsupported(fmt::format("{} cannot be fitted yet", name)));
}

std::span<const core::EstimatorRegistration> registrations() {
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
