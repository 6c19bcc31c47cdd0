// Exact Gaussian process regression on a mean-centred target. The fit picks the kernel's
// hyper-parameters by a derivative-free coordinate search (golden-section steps per
// coordinate) on the log marginal likelihood in log space, from seeded random starts and
// from the configured kernel, then factorises the training covariance once with its own
// Cholesky. The model predicts the posterior mean only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/misc/configs.hpp"
#include "ml/misc/gp_kernel.hpp"

namespace verided::ml::misc {

namespace gaussian_process {
// Lower-triangular L with L Lᵀ = A, reading only A's lower triangle. LinAlg "Cholesky
// decomposition failed — matrix is not positive definite" at a pivot <= 0.
Result<core::Matrix, MlError> cholesky(core::MatrixView a);
std::vector<double> solve_lower(const core::Matrix& l, const std::vector<double>& b);
std::vector<double> solve_lower_transposed(const core::Matrix& l, const std::vector<double>& z);
}  // namespace gaussian_process

struct GaussianProcessModel final : core::FittedModel {
  GpKernel kernel;
  std::vector<double> theta;
  std::string kernel_description;
  core::Matrix x_train;
  std::vector<double> y_train;  // centred
  core::Matrix cholesky_factor;
  std::vector<double> dual_coef;
  double y_mean = 0.0;
  double log_marginal_likelihood = 0.0;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
};

Result<double, MlError> gp_log_marginal_likelihood(const GaussianProcessConfig& config,
                                                   const GpKernel& kernel, core::MatrixView x,
                                                   const std::vector<double>& yc);
std::vector<double> gp_optimize_theta(const GaussianProcessConfig& config, core::MatrixView x,
                                      const std::vector<double>& yc,
                                      const std::vector<double>& theta_start);

Result<GaussianProcessModel, MlError> fit_gaussian_process(const GaussianProcessConfig& config,
                                                           core::MatrixView x, core::VectorView y);
Result<std::unique_ptr<core::FittedModel>, MlError> fit_gaussian_process_estimator(
    const GaussianProcessConfig& config, core::MatrixView x, core::VectorView y,
    const core::FitOptions& options);

}  // namespace verided::ml::misc
