#include "ml/svm/smo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ml/svm/cache.hpp"

namespace verided::ml::svm {
namespace {

constexpr double kBound = 1e-12;
constexpr double kSkip = 1e-15;
constexpr double kFree = 1e-7;
constexpr double kSupport = 1e-10;

double classification_intercept(MatrixView x, std::span<const double> y,
                                std::span<const double> alpha, double C,
                                const KernelFunction& kernel) {
  const std::size_t n = alpha.size();
  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < n; ++k)
    if (std::abs(alpha[k]) > kSupport) active.push_back(k);
  const auto error_of = [&](std::size_t j) {
    double f = 0.0;
    for (const std::size_t k : active) f += alpha[k] * y[k] * kernel(x.row(k), x.row(j));
    return y[j] - f;
  };
  double free_sum = 0.0;
  std::size_t free_count = 0;
  for (std::size_t j = 0; j < n; ++j) {
    if (alpha[j] > kFree && alpha[j] < C - kFree) {
      free_sum += error_of(j);
      ++free_count;
    }
  }
  if (free_count > 0) return free_sum / static_cast<double>(free_count);
  double hi = -std::numeric_limits<double>::infinity();
  double lo = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    if (!(alpha[j] > kSupport)) continue;
    const double e = error_of(j);
    if (y[j] > 0) hi = std::max(hi, e);
    else lo = std::min(lo, e);
  }
  const bool hi_ok = std::isfinite(hi), lo_ok = std::isfinite(lo);
  if (hi_ok && lo_ok) return (lo + hi) * 0.5;
  if (!hi_ok) return lo_ok ? lo : 0.0;
  return hi;
}

Result<SmoSolution, MlError> solve_classification(const SmoParams& p, MatrixView x,
                                                  const std::vector<double>& y,
                                                  const KernelFunction& kernel) {
  const std::size_t n = x.rows;
  std::vector<double> alpha(n, 0.0), grad(n, -1.0);
  KernelCache cache(solver_cache_capacity(n));
  std::size_t t = 0;
  bool converged = false;
  while (t < p.max_iter) {
    ++t;
    const auto pair = select_working_pair(alpha, grad, y, p.C, p.tol);
    if (!pair) {
      converged = true;
      break;
    }
    const auto [i, j] = *pair;
    const std::vector<double> row_i = cache.kernel_row(x, i, kernel);
    const std::vector<double> row_j = cache.kernel_row(x, j, kernel);
    const double kii = row_i[i], kjj = row_j[j], kij = row_i[j];
    double lo, hi;
    if (y[i] != y[j]) {
      lo = std::max(0.0, alpha[j] - alpha[i]);
      hi = p.C + alpha[j] - alpha[i];
    } else {
      lo = std::max(0.0, alpha[i] + alpha[j] - p.C);
      hi = alpha[i] + alpha[j];
    }
    hi = std::min(hi, p.C);
    if (std::abs(hi - lo) < kBound) continue;
    const double eta = kii + kjj - 2.0 * kij;
    double aj_new;
    if (eta > 0) {
      aj_new = alpha[j] + y[j] * (y[i] * grad[i] - y[j] * grad[j]) / eta;
      aj_new = std::clamp(aj_new, lo, hi);
    } else {
      aj_new = (lo - alpha[j]) * grad[j] < (hi - alpha[j]) * grad[j] ? lo : hi;
    }
    if (std::abs(aj_new - alpha[j]) < kBound) continue;
    const double ai_new = alpha[i] + y[i] * y[j] * (alpha[j] - aj_new);
    const double di = ai_new - alpha[i], dj = aj_new - alpha[j];
    alpha[i] = ai_new;
    alpha[j] = aj_new;
    const double wi = y[i] * di, wj = y[j] * dj;
    for (std::size_t k = 0; k < n; ++k) grad[k] += y[k] * (wi * row_i[k] + wj * row_j[k]);
  }
  cache.release();
  if (!converged)
    return std::unexpected(MlError::convergence_failed(
        t, fmt::format("SMO did not converge in {} iterations (tol={})", t,
                       format_tolerance(p.tol))));
  SmoSolution out;
  out.intercept = classification_intercept(x, y, alpha, p.C, kernel);
  out.coefficients = std::move(alpha);
  out.iterations = t;
  return out;
}

// The step of one sample's pair at residual e = y_i − f_i: alpha_i first, then alpha*_i from
// the residual alpha_i's move left behind, then the part the two share cancelled (it leaves
// alpha_i − alpha*_i as it is). Reading the residual afresh matters: from the old one both
// halves of the pair push alpha_i − alpha*_i the same way, overshooting the optimum of the
// sample, and with epsilon 0 a sample whose coefficient changes sign is reflected back and
// forth without end.
struct PairStep {
  double a, as, change;
};

PairStep regression_step(double a, double as, double e, double kii, double C, double epsilon) {
  const double step_kii = std::max(kii, kBound);
  double change = 0.0;
  const double g = e - epsilon;
  if ((a < C - kBound && g > 0) || (a > kBound && g < 0)) {
    const double v = std::clamp(a + g / step_kii, 0.0, C);
    change = std::abs(v - a);
    e -= kii * (v - a);
    a = v;
  }
  const double gs = -e - epsilon;
  if ((gs > 0 && as < C - kBound) || (gs < 0 && as > kBound)) {
    const double v = std::clamp(as + gs / step_kii, 0.0, C);
    change = std::max(change, std::abs(v - as));
    as = v;
  }
  if (a > 0 && as > 0) {
    const double m = std::min(a, as);
    a -= m;
    as -= m;
  }
  return {a, as, change};
}

// The sample whose step would move a multiplier the most (the first of equal ones), with that
// step; a NaN move is never chosen.
std::pair<std::size_t, PairStep> largest_step(std::span<const double> a, std::span<const double> as,
                                              std::span<const double> y, std::span<const double> f,
                                              std::span<const double> diagonal, double C,
                                              double epsilon) {
  std::size_t best = 0;
  PairStep best_step{0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < a.size(); ++i) {
    const PairStep step = regression_step(a[i], as[i], y[i] - f[i], diagonal[i], C, epsilon);
    if (step.change > best_step.change) {
      best = i;
      best_step = step;
    }
  }
  return {best, best_step};
}

// Coordinate descent on the epsilon-insensitive dual without an equality constraint (the
// intercept is fitted afterwards). Each step moves the pair of the sample that violates its
// optimality the most, judged by the move its step would make, and the predictions f are
// kept up to date from that sample's kernel row, so a row is only fetched for a sample that
// moves. An iteration is n such steps, the work of one pass over the samples; the solve has
// converged when no step would move a multiplier by tol or more. Taking the samples in index
// order instead spends most passes on samples already at their optimum, and the number of
// passes grows with n; with more than the cache's 512 rows every row of such a pass is
// recomputed.
Result<SmoSolution, MlError> solve_regression(const SmoParams& p, MatrixView x,
                                              const std::vector<double>& y,
                                              const KernelFunction& kernel) {
  const std::size_t n = x.rows;
  std::vector<double> a(n, 0.0), as(n, 0.0), f(n, 0.0), diagonal(n);
  for (std::size_t i = 0; i < n; ++i) diagonal[i] = kernel(x.row(i), x.row(i));
  KernelCache cache(solver_cache_capacity(n));
  std::size_t t = 0;
  bool converged = false;
  while (t < p.max_iter && !converged) {
    ++t;
    // With no samples the one test of the iteration still runs, and succeeds.
    for (std::size_t step = 0; step < std::max<std::size_t>(n, 1); ++step) {
      const auto [i, next] = largest_step(a, as, y, f, diagonal, p.C, p.epsilon);
      if (p.tol > next.change) {
        converged = true;
        break;
      }
      if (n == 0) break;
      const double moved = (next.a - next.as) - (a[i] - as[i]);
      a[i] = next.a;
      as[i] = next.as;
      if (moved == 0.0) continue;
      const std::vector<double> row = cache.kernel_row(x, i, kernel);
      for (std::size_t k = 0; k < n; ++k) f[k] += moved * row[k];
    }
  }
  cache.release();
  if (!converged)
    return std::unexpected(MlError::convergence_failed(
        t, fmt::format("SMO (SVR) did not converge in {} iterations (tol={})", t,
                       format_tolerance(p.tol))));
  std::vector<double> coef(n);
  for (std::size_t i = 0; i < n; ++i) coef[i] = a[i] - as[i];
  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < n; ++k)
    if (std::abs(coef[k]) > kSupport) active.push_back(k);
  const auto f_of = [&](std::size_t i) {
    double f = 0.0;
    for (const std::size_t k : active) f += coef[k] * kernel(x.row(k), x.row(i));
    return f;
  };
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool free_a = a[i] > kFree && a[i] < p.C - kFree;
    const bool free_as = as[i] > kFree && as[i] < p.C - kFree;
    if (!free_a && !free_as) continue;
    const double f = f_of(i);
    if (free_a) {
      sum += y[i] - f - p.epsilon;
      ++count;
    }
    if (free_as) {
      sum += y[i] - f + p.epsilon;
      ++count;
    }
  }
  SmoSolution out;
  if (count > 0) {
    out.intercept = sum / static_cast<double>(count);
  } else {
    for (const std::size_t i : active) sum += y[i] - f_of(i);
    out.intercept = active.empty() ? 0.0 : sum / static_cast<double>(active.size());
  }
  out.coefficients = std::move(coef);
  out.iterations = t;
  return out;
}

}  // namespace

std::string format_tolerance(double tol) {
  std::string text = fmt::format("{:.2e}", tol);
  // fmt pads the exponent to two digits ("1.00e-03"); the messages carry it unpadded.
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::size_t digits = e + 1;
  if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) {
    if (text[digits] == '+') text.erase(digits, 1);
    else ++digits;
  }
  while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  return text;
}

std::optional<std::pair<std::size_t, std::size_t>> select_working_pair(
    std::span<const double> alpha, std::span<const double> gradient, std::span<const double> y,
    double C, double tol) {
  std::optional<std::size_t> best_i, best_j;
  double max_up = 0.0, min_low = 0.0;
  for (std::size_t k = 0; k < alpha.size(); ++k) {
    const double v = -y[k] * gradient[k];
    const bool up = (y[k] > 0 && alpha[k] < C - kBound) || (y[k] < 0 && alpha[k] > kBound);
    const bool low = (y[k] > 0 && alpha[k] > kBound) || (y[k] < 0 && alpha[k] < C - kBound);
    if (up && !std::isnan(v) && (!best_i || v > max_up)) {
      best_i = k;
      max_up = v;
    }
    if (low && !std::isnan(v) && (!best_j || v < min_low)) {
      best_j = k;
      min_low = v;
    }
  }
  if (!best_i || !best_j) return std::nullopt;
  if (max_up - min_low < tol) return std::nullopt;
  return std::pair{*best_i, *best_j};
}

Result<SmoSolution, MlError> smo_solve(const SmoParams& params, MatrixView x, VectorView y,
                                       const KernelFunction& kernel) {
  const std::vector<double> targets = y.to_vector();
  return params.regression ? solve_regression(params, x, targets, kernel)
                           : solve_classification(params, x, targets, kernel);
}

}  // namespace verided::ml::svm
