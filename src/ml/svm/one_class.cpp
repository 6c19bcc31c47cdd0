#include "ml/svm/one_class.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/svm/cache.hpp"
#include "ml/svm/nu.hpp"
#include "ml/svm/smo.hpp"

namespace verided::ml::svm {
namespace {

double one_class_rho(const std::vector<double>& alpha, const std::vector<double>& grad, double ub) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    if (alpha[i] > 1e-7 && alpha[i] < ub - 1e-7) {
      sum += grad[i];
      ++count;
    }
  }
  if (count > 0) return sum / static_cast<double>(count);
  double hi = -std::numeric_limits<double>::infinity();
  double lo = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < alpha.size(); ++i) {
    if (alpha[i] > 1e-10) hi = std::max(hi, grad[i]);
    if (alpha[i] < ub - 1e-10) lo = std::min(lo, grad[i]);
  }
  const bool hi_ok = std::isfinite(hi), lo_ok = std::isfinite(lo);
  if (hi_ok && lo_ok) return (hi + lo) * 0.5;
  if (hi_ok) return hi;
  if (lo_ok) return lo;
  return 0.0;
}

}  // namespace

Result<std::vector<double>, MlError> OneClassSvmModel::decision_function(MatrixView x) const {
  return expand_minus(expansion_, rho_, x);
}

Result<std::vector<double>, MlError> OneClassSvmModel::predict(MatrixView x) const {
  auto values = decision_function(x);
  if (!values) return values;
  for (double& v : *values) v = v >= 0.0 ? 1.0 : -1.0;
  return values;
}

Result<OneClassSvmModel, MlError> OneClassSvmTraits::fit(const Config& config, MatrixView x) {
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(ok.error());
  if (x.rows == 0)
    return std::unexpected(MlError::invalid_input("OneClassSVM requires at least 1 sample"));
  if (auto ok = check_nu(config.nu, "must be in (0.0, 1.0]"); !ok)
    return std::unexpected(ok.error());
  const double default_gamma = 1.0 / static_cast<double>(std::max<std::size_t>(x.cols, 1));
  const KernelSettings kernel{config.kernel.kernel, config.kernel.gamma.value_or(default_gamma),
                              config.kernel.coef0, config.kernel.degree};
  const auto function = build_kernel(kernel.kernel, kernel.gamma, kernel.coef0, kernel.degree);
  const std::size_t n = x.rows;
  const double nu_n = config.nu * static_cast<double>(n);
  const double ub = 1.0 / nu_n;
  std::size_t k = verided::core::saturating_cast<std::size_t>(std::floor(nu_n));
  if (k == 0) k = 1;
  std::vector<double> alpha(n, 0.0);
  for (std::size_t i = 0; i < std::min(n, k); ++i) alpha[i] = ub;
  const auto total = [&] {
    double s = 0.0;
    for (const double a : alpha) s += a;
    return s;
  };
  double s = total();
  if (k < n && 1.0 > s) alpha[k] = std::min(1.0 - s, ub);
  s = total();
  if (s > 0 && std::abs(s - 1.0) > 1e-12) {
    const double inv = 1.0 / s;
    for (double& a : alpha) a = std::min(a * inv, ub);
  }

  const KernelRows rows(x, *function);
  KernelCache cache(solver_cache_capacity(n));
  std::vector<double> grad(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    if (!(std::abs(alpha[j]) > 1e-15)) continue;
    // About nu·n rows: on large data this start is most of the fit.
    if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(0));
    const std::vector<double>& row = cache.row(j, rows);
    for (std::size_t q = 0; q < n; ++q) grad[q] += alpha[j] * row[q];
  }
  const double tol = config.tol;
  std::size_t t = 0;
  bool converged = false;
  bool interrupted = false;
  const std::size_t bound = config.max_iter > 0 ? static_cast<std::size_t>(config.max_iter)
                                                : std::max<std::size_t>(10'000'000, 100 * n);
  while (t < bound) {
    if (core::interrupt_requested()) {
      interrupted = true;
      break;
    }
    ++t;
    std::optional<std::size_t> bi, bj;
    double gmax = -std::numeric_limits<double>::infinity();
    double gmin = std::numeric_limits<double>::infinity();
    for (std::size_t q = 0; q < n; ++q) {
      if (alpha[q] > 1e-12 && grad[q] > gmax) {
        gmax = grad[q];
        bi = q;
      }
      if (alpha[q] < ub - 1e-12 && grad[q] < gmin) {
        gmin = grad[q];
        bj = q;
      }
    }
    if (!bi || !bj || gmax - gmin < tol) {
      converged = true;
      break;
    }
    const std::size_t i = *bi, j = *bj;
    const std::vector<double>& row_i = cache.row(i, rows);
    const std::vector<double>& row_j = cache.row(j, rows);
    const double eta = row_i[i] + row_j[j] - 2.0 * row_i[j];
    double step = eta > 1e-12 ? (gmax - gmin) / eta : tol;
    step = std::min(step, alpha[i]);
    step = std::min(step, ub - alpha[j]);
    step = std::max(step, 0.0);
    if (step < 1e-14) continue;
    alpha[i] -= step;
    alpha[j] += step;
    for (std::size_t q = 0; q < n; ++q) grad[q] += step * (row_j[q] - row_i[q]);
  }
  cache.release();
  if (interrupted) return std::unexpected(core::interrupted_error(t));
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < n; ++i)
    if (alpha[i] > 1e-7) kept.push_back(i);
  SupportExpansion expansion;
  expansion.n_features = x.cols;
  expansion.kernel = kernel;
  expansion.support_vectors = Matrix(kept.size(), x.cols);
  for (std::size_t q = 0; q < kept.size(); ++q) {
    expansion.coefficients.push_back(alpha[kept[q]]);
    for (std::size_t c = 0; c < x.cols; ++c) expansion.support_vectors(q, c) = x(kept[q], c);
  }
  const double rho = one_class_rho(alpha, grad, ub);
  OneClassSvmModel model(std::move(kept), std::move(expansion), rho);
  // A solve stopped at its bound keeps what it reached, with a warning.
  if (!converged) model.stopped_early(t);
  return model;
}

std::span<const core::EstimatorRegistration> registrations() {
  static constexpr core::EstimatorRegistration entries[] = {
      core::registration_of<OneClassSVM>(),
  };
  return entries;
}

}  // namespace verided::ml::svm

namespace verided::ml::core {
template class ConfiguredEstimator<svm::OneClassSvmTraits>;
}  // namespace verided::ml::core
