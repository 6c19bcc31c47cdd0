/*
 * Fits a kernel regressor on the epsilon-insensitive dual and predicts from the samples that carry
 * weight. The fit checks its input, solves the dual on all rows, and lets make_svr_model copy the
 * support rows into a model that no longer needs x. A solve that hits its bound still yields a
 * model, which is marked so that it can warn.
 */
#include "ml/svm/svr.hpp"

#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/svm/smo.hpp"

namespace verided::ml::svm {

Result<std::vector<double>, MlError> SvrModel::predict(MatrixView x) const {
  return expand_plus(expansion_, intercept_, x);
}

std::optional<std::string> SvrModel::convergence_warning() const {
  if (!early_stop_) return std::nullopt;
  return early_stop_warning(*early_stop_);
}

// coefficients holds one signed value per row of x, hence the absolute value in the test: −0.3 is
// kept and 5e-8 is dropped. The expansion is filled before kept is moved into the model as its
// ascending support indices.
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

Result<SvrModel, MlError> SvrTraits::fit(const Config& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_positive("C", config.C); !ok) return std::unexpected(ok.error());
  // Written as a negation so that NaN, which fails every comparison, is rejected too.
  if (!(config.epsilon >= 0.0))
    return std::unexpected(MlError::invalid_parameter("epsilon", "must be >= 0"));
  const KernelSettings kernel{config.kernel.kernel, resolve_gamma(config.kernel.gamma, x.cols),
                              config.kernel.coef0, config.kernel.degree};
  const auto function = build_kernel(kernel.kernel, kernel.gamma, kernel.coef0, kernel.degree);
  const SmoParams params{.C = config.C,
                         .tol = config.tol,
                         .max_iter = static_cast<std::size_t>(solver_bound(config.max_iter)),
                         .epsilon = config.epsilon,
                         .regression = true,
                         .keep_unconverged = true};
  auto solution = smo_solve(params, x, y, *function);
  if (!solution) return std::unexpected(solution.error());
  SvrModel model = make_svr_model(x, solution->coefficients, solution->intercept, kernel);
  // Left unset after a converged solve, which is what makes convergence_warning return nothing.
  if (!solution->converged) model.stopped_early(solution->iterations);
  return model;
}

}  // namespace verided::ml::svm

namespace verided::ml::core {
// Matches the extern declaration in the header.
template class ConfiguredEstimator<svm::SvrTraits>;
}  // namespace verided::ml::core
