#include "ml/misc/estimators.hpp"

#include <fmt/format.h>

#include <array>

#include "ml/misc/calibration.hpp"
#include "ml/misc/cross_decomposition.hpp"
#include "ml/misc/gaussian_process.hpp"
#include "ml/misc/isotonic.hpp"
#include "ml/misc/label_propagation.hpp"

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

// The fit of each type: its family's training entry point, or the refusal of one not built.
#define VERIDED_MISC_NOT_FITTED_YET(Name)                                            \
  Result<std::unique_ptr<core::FittedModel>, MlError> Name##Type::fit(               \
      const Config&, core::MatrixView, core::VectorView, const core::FitOptions&) { \
    return not_fitted_yet(kName);                                                    \
  }
#define VERIDED_MISC_FITS_WITH(Name, entry)                                          \
  Result<std::unique_ptr<core::FittedModel>, MlError> Name##Type::fit(               \
      const Config& config, core::MatrixView x, core::VectorView y,                  \
      const core::FitOptions& options) {                                             \
    return entry(config, x, y, options);                                             \
  }

VERIDED_MISC_NOT_FITTED_YET(GaussianNB)
VERIDED_MISC_NOT_FITTED_YET(BernoulliNB)
VERIDED_MISC_NOT_FITTED_YET(MultinomialNB)
VERIDED_MISC_NOT_FITTED_YET(LinearDiscriminantAnalysis)
VERIDED_MISC_NOT_FITTED_YET(QuadraticDiscriminantAnalysis)
VERIDED_MISC_FITS_WITH(GaussianProcessRegressor, fit_gaussian_process_estimator)
VERIDED_MISC_NOT_FITTED_YET(MLPClassifier)
VERIDED_MISC_NOT_FITTED_YET(MLPRegressor)
VERIDED_MISC_FITS_WITH(CalibratedClassifierCV, fit_calibrated_estimator)
VERIDED_MISC_FITS_WITH(IsotonicRegression, fit_isotonic_estimator)
VERIDED_MISC_FITS_WITH(PLSRegression, fit_pls_regression_estimator)
VERIDED_MISC_FITS_WITH(PLSCanonical, fit_pls_canonical_estimator)
VERIDED_MISC_FITS_WITH(CCA, fit_cca_estimator)
VERIDED_MISC_FITS_WITH(LabelPropagation, fit_label_propagation_estimator)
VERIDED_MISC_FITS_WITH(LabelSpreading, fit_label_spreading_estimator)

#undef VERIDED_MISC_NOT_FITTED_YET
#undef VERIDED_MISC_FITS_WITH

std::span<const core::EstimatorRegistration> registrations() {
  static constexpr std::array<core::EstimatorRegistration, 15> kRegistrations = {
      registration<GaussianNBType>(),
      registration<BernoulliNBType>(),
      registration<MultinomialNBType>(),
      registration<LinearDiscriminantAnalysisType>(),
      registration<QuadraticDiscriminantAnalysisType>(),
      registration<GaussianProcessRegressorType>(),
      registration<MLPClassifierType>(),
      registration<MLPRegressorType>(),
      registration<CalibratedClassifierCVType>(),
      registration<IsotonicRegressionType>(),
      registration<PLSRegressionType>(),
      registration<PLSCanonicalType>(),
      registration<CCAType>(),
      registration<LabelPropagationType>(),
      registration<LabelSpreadingType>(),
  };
  return kRegistrations;
}

}  // namespace verided::ml::misc
