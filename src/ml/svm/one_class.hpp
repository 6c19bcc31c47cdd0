// OneClassSVM: learns the support of unlabelled samples and labels new rows +1 (inside) or
// −1 (outside). Its fit solves the one-class dual (½·αᵀKα with 0 ≤ α_i ≤ 1 and
// Σα = nu·n, as the reference library scales it) by maximal-violating-pair steps of its own; the model predicts through the
// minus-form expansion, a decision value of exactly 0 counting as inside.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"
#include "ml/svm/kernel.hpp"
#include "ml/svm/params.hpp"

namespace verided::ml::svm {

class OneClassSvmModel final : public core::FittedModel {
 public:
  OneClassSvmModel(std::vector<std::size_t> support_indices, SupportExpansion expansion,
                   double rho)
      : support_(std::move(support_indices)), expansion_(std::move(expansion)), rho_(rho) {}

  Result<std::vector<double>, MlError> decision_function(MatrixView x) const;
  // +1.0 where the decision value is >= 0, else −1.0 (NaN included).
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  // "Solver terminated early (max_iter=...)" after stopped_early.
  std::optional<std::string> convergence_warning() const override {
    if (!early_stop_) return std::nullopt;
    return early_stop_warning(*early_stop_);
  }
  void stopped_early(std::size_t bound) { early_stop_ = bound; }
  Result<void, MlError> check_fitted_values() const override {
    return core::check_fitted_finite({{"dual coefficients", expansion_.coefficients}, {"offset", {&rho_, 1}}});
  }

  const std::vector<std::size_t>& support_indices() const { return support_; }
  const Matrix& support_vectors() const { return expansion_.support_vectors; }
  const std::vector<double>& dual_coef() const { return expansion_.coefficients; }
  double rho() const { return rho_; }
  std::size_t n_features() const { return expansion_.n_features; }
  const KernelSettings& kernel() const { return expansion_.kernel; }

 private:
  std::vector<std::size_t> support_;
  SupportExpansion expansion_;
  double rho_;
  std::optional<std::size_t> early_stop_;
};

struct OneClassSvmTraits
    : core::EstimatorTraits<NuSvcConfig, core::EstimatorKind::OutlierDetector> {
  static constexpr std::string_view kName = "OneClassSVM";
  // y is part of the contract only: it is neither read nor compared with x.
  static Result<OneClassSvmModel, MlError> fit(const Config& config, MatrixView x);
};
using OneClassSVM = core::ConfiguredEstimator<OneClassSvmTraits>;

}  // namespace verided::ml::svm

namespace verided::ml::svm {
// The family's catalogue entries: "OneClassSVM" (default settings, empty default map).
std::span<const core::EstimatorRegistration> registrations();
}  // namespace verided::ml::svm

namespace verided::ml::core {
extern template class ConfiguredEstimator<svm::OneClassSvmTraits>;
}  // namespace verided::ml::core
