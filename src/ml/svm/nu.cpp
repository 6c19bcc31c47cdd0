#include "ml/svm/nu.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "ml/core/checks.hpp"
#include "ml/svm/smo.hpp"

namespace verided::ml::svm {
Result<void, MlError> check_nu(double nu, const char* reason) {
  if (nu > 0.0 && nu <= 1.0) return {};
  return std::unexpected(MlError::invalid_parameter("nu", reason));
}

Result<SvcModel, MlError> nusvc_fit_binary(const NuSvcConfig& config, MatrixView x, VectorView y,
                                           const std::vector<double>& classes, double gamma) {
  const std::size_t n = x.rows;
  std::vector<std::size_t> rows(n);
  std::vector<double> labels(n);
  std::size_t n_pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    rows[i] = i;
    labels[i] = std::abs(y[i] - classes[1]) < 1e-10 ? 1.0 : -1.0;
    if (labels[i] > 0) ++n_pos;
  }
  const double m = static_cast<double>(std::min(n_pos, n - n_pos));
  const double ratio = (m + m) / static_cast<double>(n);
  if (config.nu > ratio)
    return std::unexpected(MlError::invalid_parameter(
        "nu", fmt::format("nu={} is infeasible for this data (max feasible nu={:.4f})",
                          verided::core::text_forms::float_display(config.nu), ratio)));
  const KernelSettings kernel{config.kernel.kernel, gamma, config.kernel.coef0,
                              config.kernel.degree};
  const double c_nu = 1.0 / std::max(config.nu * m, 1e-10);
  auto machine = train_binary(x, rows, labels, c_nu, config.tol, config.max_iter, kernel);
  if (!machine) return std::unexpected(machine.error());
  machine->negative = 0;
  machine->positive = 1;
  std::vector<std::size_t> counts(2, 0);
  for (const double c : machine->expansion.coefficients) ++counts[c < 0 ? 0 : 1];
  std::vector<std::size_t> support = machine->support_indices;
  std::vector<BinaryMachine> machines;
  machines.push_back(std::move(*machine));
  return SvcModel(classes, std::move(support), std::move(counts), std::move(machines));
}

Result<SvcModel, MlError> NuSVC::fit(MatrixView x, VectorView y) const {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_nu(config_.nu, "must be in (0, 1]"); !ok) return std::unexpected(ok.error());
  const double gamma = resolve_gamma(config_.kernel.gamma, x.cols);
  const std::vector<double> classes = distinct_classes(y);
  if (classes.size() < 2)
    return std::unexpected(MlError::invalid_input("NuSVC requires at least 2 classes"));
  if (classes.size() > 2)
    return std::unexpected(MlError::invalid_input(fmt::format(
        "NuSVC supports binary classification only (found {} classes). Use "
        "OneVsRestClassifier(NuSVC) for multi-class.",
        classes.size())));
  return nusvc_fit_binary(config_, x, y, classes, gamma);
}

Result<std::unique_ptr<core::FittedModel>, MlError> NuSVC::fit(MatrixView x, VectorView y,
                                                               const core::FitOptions&) const {
  auto model = fit(x, y);
  if (!model) return std::unexpected(model.error());
  return std::make_unique<SvcModel>(std::move(*model));
}

Result<std::unique_ptr<core::Estimator>, MlError> NuSVC::with_params(
    const core::ParamMap& map) const {
  NuSvcConfig next = config_;
  if (auto ok = next.apply(map); !ok) return std::unexpected(ok.error());
  return std::make_unique<NuSVC>(next);
}

Result<SvrModel, MlError> NuSVR::fit(MatrixView x, VectorView y) const {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_nu(config_.nu, "must be in (0, 1]"); !ok) return std::unexpected(ok.error());
  const double C = config_.C;
  if (auto ok = check_positive("C", C); !ok) return std::unexpected(ok.error());
  const KernelSettings kernel{config_.kernel.kernel, resolve_gamma(config_.kernel.gamma, x.cols),
                              config_.kernel.coef0, config_.kernel.degree};
  const auto function = build_kernel(kernel.kernel, kernel.gamma, kernel.coef0, kernel.degree);
  const NuRegressionParams params{.C = C,
                                  .nu = config_.nu,
                                  .tol = config_.tol,
                                  .max_iter = static_cast<std::size_t>(config_.max_iter)};
  auto solution = nu_regression_solve(params, x, y, *function);
  if (!solution) return std::unexpected(solution.error());
  return make_svr_model(x, solution->coefficients, solution->intercept, kernel);
}

Result<std::unique_ptr<core::FittedModel>, MlError> NuSVR::fit(MatrixView x, VectorView y,
                                                               const core::FitOptions&) const {
  auto model = fit(x, y);
  if (!model) return std::unexpected(model.error());
  return std::make_unique<SvrModel>(std::move(*model));
}

Result<std::unique_ptr<core::Estimator>, MlError> NuSVR::with_params(
    const core::ParamMap& map) const {
  NuSvrConfig next = config_;
  if (auto ok = next.apply(map); !ok) return std::unexpected(ok.error());
  return std::make_unique<NuSVR>(next);
}

}  // namespace verided::ml::svm
