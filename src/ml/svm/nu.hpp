// The nu-parameterised machines. NuSVC turns nu into the multiplier bound C = 1 / (nu·m),
// m the smaller class count, and solves the ordinary classification dual (two classes only);
// NuSVR solves the nu form of the regression dual (smo.hpp): nu bounds the fraction of
// samples outside the tube from above and the fraction of support vectors from below, and
// the tube's width comes out of the fit, as in the reference library's NuSVR(nu, C).
#pragma once

#include <memory>

#include "ml/svm/params.hpp"
#include "ml/svm/svc.hpp"
#include "ml/svm/svr.hpp"

namespace verided::ml::svm {

// The NuSVC body once its two classes (ascending) and gamma are known.
Result<SvcModel, MlError> nusvc_fit_binary(const NuSvcConfig& config, MatrixView x, VectorView y,
                                           const std::vector<double>& classes, double gamma);

// InvalidParameter "nu" with `reason` unless 0 < nu <= 1 (NaN fails).
Result<void, MlError> check_nu(double nu, const char* reason);

class NuSVC final : public core::Estimator {
 public:
  NuSVC() = default;
  explicit NuSVC(NuSvcConfig config) : config_(config) {}
  const NuSvcConfig& config() const { return config_; }

  Result<SvcModel, MlError> fit(MatrixView x, VectorView y) const;
  Result<std::unique_ptr<core::FittedModel>, MlError> fit(
      MatrixView x, VectorView y, const core::FitOptions& options) const override;
  core::ParamMap params() const override { return config_.params(); }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(
      const core::ParamMap& map) const override;
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<NuSVC>(*this);
  }
  core::EstimatorKind kind() const override { return core::EstimatorKind::Classifier; }

 private:
  NuSvcConfig config_;
};

class NuSVR final : public core::Estimator {
 public:
  NuSVR() = default;
  explicit NuSVR(NuSvrConfig config) : config_(config) {}
  const NuSvrConfig& config() const { return config_; }

  Result<SvrModel, MlError> fit(MatrixView x, VectorView y) const;
  Result<std::unique_ptr<core::FittedModel>, MlError> fit(
      MatrixView x, VectorView y, const core::FitOptions& options) const override;
  core::ParamMap params() const override { return config_.params(); }
  Result<std::unique_ptr<core::Estimator>, MlError> with_params(
      const core::ParamMap& map) const override;
  std::unique_ptr<core::Estimator> clone_box() const override {
    return std::make_unique<NuSVR>(*this);
  }
  core::EstimatorKind kind() const override { return core::EstimatorKind::Regressor; }

 private:
  NuSvrConfig config_;
};

}  // namespace verided::ml::svm
