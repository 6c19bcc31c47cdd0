/*
 * Turns a nu configuration and training data into a fitted model, for two-class classification and
 * for regression. Both fits validate the data and nu first, settle gamma from the column count,
 * build the kernel function, run the matching nu solver and wrap its solution as a model.
 * Classification goes through a separate body that also takes ready classes and gamma, encodes y
 * as ±1 and tests whether nu is attainable for the class balance. Errors from the checks and the
 * solver are passed back unchanged.
 */
#include "ml/svm/nu.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/svm/smo.hpp"

namespace verided::ml::svm {
// Written as a positive range test so that NaN, which fails both comparisons, falls through to the
// error; `reason` lets each caller keep its own wording of the range.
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
    // The larger class becomes +1, matched within an absolute 1e-10; every other value becomes -1,
    // so y must hold just the two given classes.
    labels[i] = std::abs(y[i] - classes[1]) < 1e-10 ? 1.0 : -1.0;
    if (labels[i] > 0) ++n_pos;
  }
  // With multipliers capped at 1, each class has to carry half of nu·n, so the smaller class sets
  // the limit nu <= 2·m/n. With 10 rows of which 3 are positive, m = 3 and the ratio is 0.6: nu =
  // 0.5 goes on to the solver, nu = 0.7 is refused.
  const double m = static_cast<double>(std::min(n_pos, n - n_pos));
  const double ratio = (m + m) / static_cast<double>(n);
  if (config.nu > ratio)
    return std::unexpected(MlError::invalid_parameter(
        "nu", fmt::format("nu={} is infeasible for this data (max feasible nu={:.4f})",
                          verided::core::text_forms::float_display(config.nu), ratio)));
  const KernelSettings kernel{config.kernel.kernel, gamma, config.kernel.coef0,
                              config.kernel.degree};
  const auto function = build_kernel(kernel.kernel, kernel.gamma, kernel.coef0, kernel.degree);
  const NuClassificationParams params{.nu = config.nu,
                                      .tol = config.tol,
                                      .max_iter = static_cast<std::size_t>(solver_bound(config.max_iter)),
                                      .keep_unconverged = true};
  auto solution = nu_classification_solve(params, x, VectorView(labels), *function);
  if (!solution) return std::unexpected(solution.error());
  BinaryMachine machine = machine_of(x, rows, labels, *solution, kernel);
  // These are positions in `classes`, matching the ±1 encoding above: -1 is classes[0], +1 is
  // classes[1].
  machine.negative = 0;
  machine.positive = 1;
  std::vector<std::size_t> counts(2, 0);
  // The coefficient's sign tells the class of a support vector, so coefficients -0.4, 1, -0.6 give
  // counts {2, 1}.
  for (const double c : machine.expansion.coefficients) ++counts[c < 0 ? 0 : 1];
  // Copied before the machine is moved into the vector below, as the model keeps its own list of
  // support rows.
  std::vector<std::size_t> support = machine.support_indices;
  std::vector<BinaryMachine> machines;
  machines.push_back(std::move(machine));
  return SvcModel(classes, std::move(support), std::move(counts), std::move(machines));
}

Result<SvcModel, MlError> NuSvcTraits::fit(const Config& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_nu(config.nu, "must be in (0, 1]"); !ok) return std::unexpected(ok.error());
  const double gamma = resolve_gamma(config.kernel.gamma, x.cols);
  const std::vector<double> classes = distinct_classes(y);
  // Fewer than two classes leave nothing to separate; this and the next test establish the
  // two-element `classes` that the fit body indexes without checking.
  if (classes.size() < 2)
    return std::unexpected(MlError::invalid_input("NuSVC requires at least 2 classes"));
  if (classes.size() > 2)
    return std::unexpected(MlError::invalid_input(fmt::format(
        "NuSVC supports binary classification only (found {} classes). Use "
        "OneVsRestClassifier(NuSVC) for multi-class.",
        classes.size())));
  return nusvc_fit_binary(config, x, y, classes, gamma);
}

Result<SvrModel, MlError> NuSvrTraits::fit(const Config& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (auto ok = check_nu(config.nu, "must be in (0, 1]"); !ok) return std::unexpected(ok.error());
  const double C = config.C;
  if (auto ok = check_positive("C", C); !ok) return std::unexpected(ok.error());
  // The resolved gamma is stored in the settings handed to the model, so prediction uses the same
  // kernel as the fit.
  const KernelSettings kernel{config.kernel.kernel, resolve_gamma(config.kernel.gamma, x.cols),
                              config.kernel.coef0, config.kernel.degree};
  const auto function = build_kernel(kernel.kernel, kernel.gamma, kernel.coef0, kernel.degree);
  const NuRegressionParams params{.C = C,
                                  .nu = config.nu,
                                  .tol = config.tol,
                                  .max_iter = static_cast<std::size_t>(solver_bound(config.max_iter)),
                                  .keep_unconverged = true};
  auto solution = nu_regression_solve(params, x, y, *function);
  if (!solution) return std::unexpected(solution.error());
  SvrModel model = make_svr_model(x, solution->coefficients, solution->intercept, kernel);
  // A solve that ran out of iterations still yields a model, which records how many it used.
  if (!solution->converged) model.stopped_early(solution->iterations);
  return model;
}

}  // namespace verided::ml::svm

namespace verided::ml::core {
// The header declares these instantiations extern, so they must be defined here, where the
// template's definitions are included.
template class ConfiguredEstimator<svm::NuSvcTraits>;
template class ConfiguredEstimator<svm::NuSvrTraits>;
}  // namespace verided::ml::core
