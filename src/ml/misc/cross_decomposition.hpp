// Partial least squares and canonical correlation for one target: one NIPALS fit with
// three switches (input scaling, score normalisation, canonical target deflation) shared by
// PLSRegression, PLSCanonical and CCA. Predictions go through the x-rotations
// W (PᵀW)⁻¹, which map undeflated inputs onto the component scores; the weights alone
// only do so for the first component.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/misc/configs.hpp"

namespace verided::ml::misc {

struct NipalsSettings {
  std::int64_t n_components = 2;
  std::int64_t max_iter = 500;
  double tol = 1e-6;
  bool scale = true;
  bool normalize_scores = false;
  bool canonical_deflation = false;
};

struct PlsModel final : core::FittedModel {
  core::Matrix x_weights;  // d × k
  std::vector<double> y_weights;
  core::Matrix x_loadings;  // d × k
  std::vector<double> y_loadings;
  core::Matrix x_rotations;  // d × k, W (PᵀW)⁻¹
  std::vector<double> x_mean, x_std;
  double y_mean = 0.0, y_std = 1.0;
  std::uint64_t n_iter = 0;

  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  Result<void, MlError> check_fitted_values() const override { return core::check_record_finite(*this); }
};

Result<PlsModel, MlError> fit_nipals(core::MatrixView x, core::VectorView y,
                                     const NipalsSettings& settings);

Result<std::unique_ptr<core::FittedModel>, MlError> fit_pls_regression_estimator(
    const PlsConfig& config, core::MatrixView x, core::VectorView y, const core::FitOptions&);
Result<std::unique_ptr<core::FittedModel>, MlError> fit_pls_canonical_estimator(
    const PlsConfig& config, core::MatrixView x, core::VectorView y, const core::FitOptions&);
Result<std::unique_ptr<core::FittedModel>, MlError> fit_cca_estimator(const CcaConfig& config,
                                                                      core::MatrixView x,
                                                                      core::VectorView y,
                                                                      const core::FitOptions&);

}  // namespace verided::ml::misc
