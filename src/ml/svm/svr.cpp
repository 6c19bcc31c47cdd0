#include "ml/svm/svr.hpp"

#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/svm/smo.hpp"

namespace verided::ml::svm {

Result<std::vector<double>, MlError> SvrModel::predict(MatrixView x) const {
  return expand_plus(expansion_, intercept_, x);
}

SvrModel make_svr_model(MatrixView x, const std::vector<double>& coefficients, double intercept,
                        const KernelSettings& kernel) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < coefficients.size(); ++i)
    if (std::abs(coefficients[i]) > 1e-7) kept.push_back(i);
  SupportExpansion expansion;
  expansion.n_features = x.cols;
  expansion.kernel = kernel;
  expansion.support_vectors = Matrix(kept.size(), x.cols);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    expansion.coefficients.push_back(coefficients[kept[k]]);
    for (std::size_t c = 0; c < x.cols; ++c) expansion.support_vectors(k, c) = x(kept[k], c);
  }
  return SvrModel(std::move(kept), std::move(expansion), intercept);
}

Result<SvrModel, MlError> SVR::fit(MatrixView x, VectorView y) const {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_positive("C", config_.C); !ok) return std::unexpected(ok.error());
  if (!(config_.epsilon >= 0.0))
    return std::unexpected(MlError::invalid_parameter("epsilon", "must be >= 0"));
  const KernelSettings kernel{config_.kernel.kernel, resolve_gamma(config_.kernel.gamma, x.cols),
                              config_.kernel.coef0, config_.kernel.degree};
  const auto function = build_kernel(kernel.kernel, kernel.gamma, kernel.coef0, kernel.degree);
  const SmoParams params{.C = config_.C,
                         .tol = config_.tol,
                         .max_iter = static_cast<std::size_t>(config_.max_iter),
                         .epsilon = config_.epsilon,
                         .regression = true};
  auto solution = smo_solve(params, x, y, *function);
  if (!solution) return std::unexpected(solution.error());
  return make_svr_model(x, solution->coefficients, solution->intercept, kernel);
}

Result<std::unique_ptr<core::FittedModel>, MlError> SVR::fit(MatrixView x, VectorView y,
                                                             const core::FitOptions&) const {
  auto model = fit(x, y);
  if (!model) return std::unexpected(model.error());
  return std::make_unique<SvrModel>(std::move(*model));
}

Result<std::unique_ptr<core::Estimator>, MlError> SVR::with_params(
    const core::ParamMap& map) const {
  SvrConfig next = config_;
  if (auto ok = next.apply(map); !ok) return std::unexpected(ok.error());
  return std::make_unique<SVR>(next);
}

}  // namespace verided::ml::svm
