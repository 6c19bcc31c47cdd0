#include "ml/svm/nu.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "ml/core/checks.hpp"
#include "ml/svm/cache.hpp"
#include "ml/svm/smo.hpp"

namespace verided::ml::svm {
namespace {

constexpr double kBound = 1e-12;

}  // namespace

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

double nusvr_intercept(const std::vector<double>& alpha, const std::vector<double>& alpha_star,
                       const std::vector<double>& coefficients, MatrixView x,
                       const KernelFunction& kernel, VectorView y, double C) {
  const std::size_t n = coefficients.size();
  std::vector<std::size_t> active;
  for (std::size_t j = 0; j < n; ++j)
    if (std::abs(coefficients[j]) > 1e-10) active.push_back(j);
  const auto f_of = [&](std::size_t i) {
    double f = 0.0;
    for (const std::size_t j : active) f += coefficients[j] * kernel(x.row(j), x.row(i));
    return f;
  };
  const auto is_free = [&](double a) { return a > 1e-7 && a < C - 1e-7; };
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_free(alpha[i]) && !is_free(alpha_star[i])) continue;
    sum += y[i] - f_of(i);
    ++count;
  }
  if (count > 0) return sum / static_cast<double>(count);
  if (active.empty()) return 0.0;
  for (const std::size_t i : active) sum += y[i] - f_of(i);
  return sum / static_cast<double>(active.size());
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
  const std::size_t n = x.rows;
  const double nf = static_cast<double>(n);
  const double start = std::min(((config_.nu * C) * nf) * 0.5 / nf, C);
  std::vector<double> a(n, start), as(n, start);
  KernelCache cache(solver_cache_capacity(n));
  std::size_t t = 0;
  bool converged = false;
  while (t < config_.max_iter) {
    ++t;
    double change = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::vector<double> row = cache.kernel_row(x, i, *function);
      const double kii = std::max(row[i], kBound);
      double f = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        const double c = a[j] - as[j];
        if (std::abs(c) > 1e-15) f += c * row[j];
      }
      const double e = y[i] - f;
      if ((a[i] < C - kBound && e > 0) || (a[i] > kBound && e < 0)) {
        const double v = std::min(C, std::max(0.0, a[i] + e / kii));
        change = std::max(change, std::abs(v - a[i]));
        a[i] = v;
      }
      if ((e < 0 && as[i] < C - kBound) || (e > 0 && as[i] > kBound)) {
        const double v = std::min(C, std::max(0.0, as[i] - e / kii));
        change = std::max(change, std::abs(v - as[i]));
        as[i] = v;
      }
      if (a[i] > 0 && as[i] > 0) {
        const double m = std::min(a[i], as[i]);
        a[i] -= m;
        as[i] -= m;
      }
    }
    if (config_.tol > change) {
      converged = true;
      break;
    }
  }
  cache.release();
  if (!converged)
    return std::unexpected(MlError::convergence_failed(
        t, fmt::format("NuSVR did not converge in {} iterations (tol={})", t,
                       format_tolerance(config_.tol))));
  std::vector<double> coef(n);
  for (std::size_t i = 0; i < n; ++i) coef[i] = a[i] - as[i];
  const double intercept = nusvr_intercept(a, as, coef, x, *function, y, C);
  return make_svr_model(x, coef, intercept, kernel);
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
