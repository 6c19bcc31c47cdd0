// The nu-parameterised machines. NuSVC solves the nu form of the classification dual
// (smo.hpp; two classes only): nu bounds the fraction of margin errors from above and the
// fraction of support vectors from below, and the margin's scale comes out of the fit, as
// in the reference library's NuSVC(nu). NuSVR solves the nu form of the regression dual (smo.hpp): nu bounds the fraction of
// samples outside the tube from above and the fraction of support vectors from below, and
// the tube's width comes out of the fit, as in the reference library's NuSVR(nu, C).
#pragma once

#include <string_view>

#include "ml/core/configured_estimator.hpp"
#include "ml/svm/params.hpp"
#include "ml/svm/svc.hpp"
#include "ml/svm/svr.hpp"

namespace verided::ml::svm {

// The NuSVC body once its two classes (ascending) and gamma are known.
Result<SvcModel, MlError> nusvc_fit_binary(const NuSvcConfig& config, MatrixView x, VectorView y,
                                           const std::vector<double>& classes, double gamma);

// InvalidParameter "nu" with `reason` unless 0 < nu <= 1 (NaN fails).
Result<void, MlError> check_nu(double nu, const char* reason);

struct NuSvcTraits : core::EstimatorTraits<NuSvcConfig, core::EstimatorKind::Classifier> {
  static constexpr std::string_view kName = "NuSVC";
  static Result<SvcModel, MlError> fit(const Config& config, MatrixView x, VectorView y);
};
using NuSVC = core::ConfiguredEstimator<NuSvcTraits>;

struct NuSvrTraits : core::EstimatorTraits<NuSvrConfig, core::EstimatorKind::Regressor> {
  static constexpr std::string_view kName = "NuSVR";
  static Result<SvrModel, MlError> fit(const Config& config, MatrixView x, VectorView y);
};
using NuSVR = core::ConfiguredEstimator<NuSvrTraits>;

}  // namespace verided::ml::svm

namespace verided::ml::core {
extern template class ConfiguredEstimator<svm::NuSvcTraits>;
extern template class ConfiguredEstimator<svm::NuSvrTraits>;
}  // namespace verided::ml::core
