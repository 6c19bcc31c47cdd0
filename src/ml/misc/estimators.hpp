// The miscellaneous estimators behind the Estimator contract, and their registrations for
// the catalogue: each type names its configuration record (configs.hpp), its Python class
// name and its kind. A type whose training is not part of this build refuses to fit with
// Unsupported "{name} cannot be fitted yet".
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"
#include "ml/misc/configs.hpp"

namespace verided::ml::misc {

using core::EstimatorKind;

Result<std::unique_ptr<core::FittedModel>, MlError> not_fitted_yet(std::string_view name);

// The training of each type: an overload of misc_fit for its tag, found by argument-dependent
// lookup when MiscTraits::fit is instantiated. A type without one refuses to fit.
template <class Type>
Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(Type, const typename Type::Config&,
                                                             core::MatrixView, core::VectorView,
                                                             const core::FitOptions&) {
  return not_fitted_yet(Type::kName);
}

// The traits of a type (a tag with Config, kName and kKind): its training is misc_fit.
template <class Type>
struct MiscTraits : Type {
  static Result<std::unique_ptr<core::FittedModel>, MlError> fit(
      const typename Type::Config& config, core::MatrixView x, core::VectorView y,
      const core::FitOptions& options) {
    return misc_fit(Type{}, config, x, y, options);
  }
};

template <class Type>
using MiscEstimator = core::ConfiguredEstimator<MiscTraits<Type>>;

#define VERIDED_MISC_TYPE(Name, ConfigType, Kind)                           \
  struct Name##Type {                                                      \
    using Config = ConfigType;                                             \
    static constexpr std::string_view kName = #Name;                       \
    static constexpr EstimatorKind kKind = EstimatorKind::Kind;            \
  };                                                                       \
  using Name = MiscEstimator<Name##Type>;

VERIDED_MISC_TYPE(GaussianNB, GaussianNbConfig, Classifier)
VERIDED_MISC_TYPE(BernoulliNB, BernoulliNbConfig, Classifier)
VERIDED_MISC_TYPE(MultinomialNB, MultinomialNbConfig, Classifier)
VERIDED_MISC_TYPE(LinearDiscriminantAnalysis, LdaConfig, Classifier)
VERIDED_MISC_TYPE(QuadraticDiscriminantAnalysis, QdaConfig, Classifier)
VERIDED_MISC_TYPE(GaussianProcessRegressor, GaussianProcessConfig, Regressor)
VERIDED_MISC_TYPE(MLPClassifier, MlpConfig, Classifier)
VERIDED_MISC_TYPE(MLPRegressor, MlpConfig, Regressor)
VERIDED_MISC_TYPE(CalibratedClassifierCV, CalibratedClassifierConfig, Classifier)
VERIDED_MISC_TYPE(IsotonicRegression, IsotonicConfig, Regressor)
VERIDED_MISC_TYPE(PLSRegression, PlsConfig, Regressor)
VERIDED_MISC_TYPE(PLSCanonical, PlsConfig, Regressor)
VERIDED_MISC_TYPE(CCA, CcaConfig, Regressor)
VERIDED_MISC_TYPE(LabelPropagation, LabelPropagationConfig, Classifier)
VERIDED_MISC_TYPE(LabelSpreading, LabelSpreadingConfig, Classifier)

#undef VERIDED_MISC_TYPE

#define VERIDED_MISC_FIT(Name)                                                              \
  Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(                             \
      Name##Type, const Name##Type::Config& config, core::MatrixView x, core::VectorView y, \
      const core::FitOptions& options);

// Types whose training is built (defined beside their algorithms).
VERIDED_MISC_FIT(GaussianNB)
VERIDED_MISC_FIT(BernoulliNB)
VERIDED_MISC_FIT(MultinomialNB)
VERIDED_MISC_FIT(LinearDiscriminantAnalysis)
VERIDED_MISC_FIT(QuadraticDiscriminantAnalysis)
VERIDED_MISC_FIT(MLPClassifier)
VERIDED_MISC_FIT(MLPRegressor)
VERIDED_MISC_FIT(IsotonicRegression)
VERIDED_MISC_FIT(CalibratedClassifierCV)
VERIDED_MISC_FIT(LabelPropagation)
VERIDED_MISC_FIT(LabelSpreading)
VERIDED_MISC_FIT(GaussianProcessRegressor)
VERIDED_MISC_FIT(PLSRegression)
VERIDED_MISC_FIT(PLSCanonical)
VERIDED_MISC_FIT(CCA)

#undef VERIDED_MISC_FIT

// The fifteen estimator registrations, in registration order; every factory starts from
// the defaults of configs.hpp and default_params is empty.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::misc

namespace verided::ml::core {
extern template class ConfiguredEstimator<misc::MiscTraits<misc::GaussianNBType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::BernoulliNBType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::MultinomialNBType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::LinearDiscriminantAnalysisType>>;
extern template class ConfiguredEstimator<
    misc::MiscTraits<misc::QuadraticDiscriminantAnalysisType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::GaussianProcessRegressorType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::MLPClassifierType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::MLPRegressorType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::CalibratedClassifierCVType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::IsotonicRegressionType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::PLSRegressionType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::PLSCanonicalType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::CCAType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::LabelPropagationType>>;
extern template class ConfiguredEstimator<misc::MiscTraits<misc::LabelSpreadingType>>;
}  // namespace verided::ml::core
