// SVR: the kernel epsilon-support vector regressor, and SvrModel, the fitted regressor the
// nu regressor produces too. The model owns copies of its support vectors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/svm/kernel.hpp"
#include "ml/svm/params.hpp"

namespace verided::ml::svm {

class SvrModel final : public core::FittedModel {
 public:
  SvrModel(std::vector<std::size_t> support_indices, SupportExpansion expansion, double intercept)
      : support_(std::move(support_indices)),
        expansion_(std::move(expansion)),
        intercept_(intercept) {}

  // The plus-form expansion; ShapeMismatch "{} features" for another column count.
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  // "Solver terminated early (max_iter=...)" after stopped_early.
  std::optional<std::string> convergence_warning() const override;
  Result<void, MlError> check_fitted_values() const override {
    return core::check_fitted_finite({{"dual coefficients", expansion_.coefficients}, {"intercept", {&intercept_, 1}}});
  }
  // The solver stopped at `bound` without converging; the model is what it reached.
  void stopped_early(std::size_t bound) { early_stop_ = bound; }

  const std::vector<std::size_t>& support_indices() const { return support_; }
  const Matrix& support_vectors() const { return expansion_.support_vectors; }
  const std::vector<double>& dual_coef() const { return expansion_.coefficients; }
  double intercept() const { return intercept_; }
  std::size_t n_features() const { return expansion_.n_features; }
  const KernelSettings& kernel() const { return expansion_.kernel; }

 private:
  std::vector<std::size_t> support_;
  SupportExpansion expansion_;
  double intercept_;
  std::optional<std::size_t> early_stop_;
};

// The samples whose |coef| exceeds 1e-7 become the model's support vectors.
SvrModel make_svr_model(MatrixView x, const std::vector<double>& coefficients, double intercept,
                        const KernelSettings& kernel);

struct SvrTraits : core::EstimatorTraits<SvrConfig, core::EstimatorKind::Regressor> {
  static constexpr std::string_view kName = "SVR";
  static Result<SvrModel, MlError> fit(const Config& config, MatrixView x, VectorView y);
};
using SVR = core::ConfiguredEstimator<SvrTraits>;

}  // namespace verided::ml::svm

namespace verided::ml::core {
extern template class ConfiguredEstimator<svm::SvrTraits>;
}  // namespace verided::ml::core
