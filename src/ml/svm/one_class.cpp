#include "ml/svm/one_class.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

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

// The dual of the one-class machine: alpha in [0, ub] summing to nu·n (ub = 1), and its
// gradient.
struct OneClassDual {
  std::vector<double> alpha, grad;
  double ub;
};

struct SolveEnd {
  std::size_t iterations = 0;
  bool converged = false;
  bool interrupted = false;
};

// The feasible start: the first floor(nu·n) alphas at the bound 1, the next one taking what
// is left of nu·n (all of it when nu·n < 1).
std::vector<double> starting_alpha(double nu, std::size_t n) {
  const double nu_n = nu * static_cast<double>(n);
  const std::size_t k = std::min(n, verided::core::saturating_cast<std::size_t>(std::floor(nu_n)));
  std::vector<double> alpha(n, 0.0);
  for (std::size_t i = 0; i < k; ++i) alpha[i] = 1.0;
  if (k < n) alpha[k] = nu_n - static_cast<double>(k);
  return alpha;
}

// The gradient K·alpha of the start, one kernel row per nonzero alpha.
Result<std::vector<double>, MlError> starting_gradient(const std::vector<double>& alpha, const KernelRows& rows,
                                                       KernelCache& cache) {
  const std::size_t n = alpha.size();
  std::vector<double> grad(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    if (!(std::abs(alpha[j]) > 1e-15)) continue;
    // About nu·n rows: on large data this start is most of the fit.
    if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(0));
    const std::vector<double>& row = cache.row(j, rows);
    for (std::size_t q = 0; q < n; ++q) grad[q] += alpha[j] * row[q];
  }
  return grad;
}

// The maximal violating pair: the largest gradient among alphas that can fall and the
// smallest among those that can rise; none when either set is empty.
std::optional<std::pair<std::size_t, std::size_t>> violating_pair(const OneClassDual& dual, double& gmax,
                                                                  double& gmin) {
  std::optional<std::size_t> bi, bj;
  gmax = -std::numeric_limits<double>::infinity();
  gmin = std::numeric_limits<double>::infinity();
  for (std::size_t q = 0; q < dual.alpha.size(); ++q) {
    if (dual.alpha[q] > 1e-12 && dual.grad[q] > gmax) {
      gmax = dual.grad[q];
      bi = q;
    }
    if (dual.alpha[q] < dual.ub - 1e-12 && dual.grad[q] < gmin) {
      gmin = dual.grad[q];
      bj = q;
    }
  }
  if (!bi || !bj) return std::nullopt;
  return std::pair{*bi, *bj};
}

// Pairwise steps until the violation is below tol, `bound` iterations pass or an interrupt
// is asked for.
SolveEnd solve(OneClassDual& dual, const KernelRows& rows, KernelCache& cache, double tol, std::size_t bound) {
  SolveEnd end;
  const std::size_t n = dual.alpha.size();
  while (end.iterations < bound) {
    if (core::interrupt_requested()) {
      end.interrupted = true;
      break;
    }
    ++end.iterations;
    double gmax = 0.0, gmin = 0.0;
    const auto pair = violating_pair(dual, gmax, gmin);
    if (!pair || gmax - gmin < tol) {
      end.converged = true;
      break;
    }
    const auto [i, j] = *pair;
    const std::vector<double>& row_i = cache.row(i, rows);
    const std::vector<double>& row_j = cache.row(j, rows);
    const double eta = row_i[i] + row_j[j] - 2.0 * row_i[j];
    // A pair of non-positive curvature (an indefinite kernel) steps as if its curvature were
    // tiny: the box then limits the step, which a fixed step of tol never reaches.
    double step = (gmax - gmin) / (eta > 1e-12 ? eta : 1e-12);
    step = std::min(step, dual.alpha[i]);
    step = std::min(step, dual.ub - dual.alpha[j]);
    step = std::max(step, 0.0);
    if (step < 1e-14) continue;
    dual.alpha[i] -= step;
    dual.alpha[j] += step;
    for (std::size_t q = 0; q < n; ++q) dual.grad[q] += step * (row_j[q] - row_i[q]);
  }
  return end;
}

// The model of a solved dual: the rows whose alpha is above 1e-7 as support vectors.
OneClassSvmModel one_class_model(const OneClassDual& dual, MatrixView x, const KernelSettings& kernel,
                                 const SolveEnd& end) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < dual.alpha.size(); ++i)
    if (dual.alpha[i] > 1e-7) kept.push_back(i);
  SupportExpansion expansion;
  expansion.n_features = x.cols;
  expansion.kernel = kernel;
  expansion.support_vectors = Matrix(kept.size(), x.cols);
  for (std::size_t q = 0; q < kept.size(); ++q) {
    expansion.coefficients.push_back(dual.alpha[kept[q]]);
    for (std::size_t c = 0; c < x.cols; ++c) expansion.support_vectors(q, c) = x(kept[q], c);
  }
  const double rho = one_class_rho(dual.alpha, dual.grad, dual.ub);
  OneClassSvmModel model(std::move(kept), std::move(expansion), rho);
  // A solve stopped at its bound keeps what it reached, with a warning.
  if (!end.converged) model.stopped_early(end.iterations);
  return model;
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
  // The multipliers in [0, 1] summing to nu·n, the scale of the reference library: tol then
  // bounds the same gradient gap there as here, whatever n is (in [0, 1/(nu·n)] summing to
  // 1, the gap of the same solution is nu·n times smaller and tol nu·n times looser), and
  // the decision values are the reference's.
  OneClassDual dual{starting_alpha(config.nu, n), {}, 1.0};

  const KernelRows rows(x, *function);
  KernelCache cache(solver_cache_capacity(n));
  auto grad = starting_gradient(dual.alpha, rows, cache);
  if (!grad) return std::unexpected(grad.error());
  dual.grad = std::move(*grad);
  const std::size_t bound = config.max_iter > 0 ? static_cast<std::size_t>(config.max_iter)
                                                : std::max<std::size_t>(10'000'000, 100 * n);
  const SolveEnd end = solve(dual, rows, cache, config.tol, bound);
  cache.release();
  if (end.interrupted) return std::unexpected(core::interrupted_error(end.iterations));
  return one_class_model(dual, x, kernel, end);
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
