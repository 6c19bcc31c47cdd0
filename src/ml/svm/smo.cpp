#include "ml/svm/smo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "ml/core/fitted_finite.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/svm/cache.hpp"

namespace verided::ml::svm {
namespace {

constexpr double kBound = 1e-12;

// How close a multiplier in [0, C] must come to a bound to sit on it: 1e-12, scaled with C
// once C is large, where 1e-12 is below the spacing of the doubles near C and a multiplier
// one step below C would count as free to move while no step can move it.
double bound_margin(double C) { return kBound * std::max(1.0, C); }
constexpr double kFree = 1e-7;

// b from the optimality conditions, with e_j = y_j - sum_k alpha_k y_k K(x_k, x_j) = -y_j G_j:
// the mean of e over the free multipliers, where y f = 1 holds exactly. Without a free one
// b is only bounded, and every sample bounds it: a multiplier at C keeps y f <= 1 and one at
// 0 keeps y f >= 1, so b <= e_j for the positives at C and the negatives at 0, b >= e_j for
// the others; b is the middle of that interval. Leaving the multipliers at 0 out (or taking
// a bound by the wrong side) puts b near 0 when the kernel is nearly constant, and the
// machine then predicts from the tiny kernel differences instead of the class sizes.
double classification_intercept(std::span<const double> y, std::span<const double> alpha,
                                std::span<const double> grad, double C) {
  const std::size_t n = alpha.size();
  double free_sum = 0.0;
  std::size_t free_count = 0;
  double upper = std::numeric_limits<double>::infinity();
  double lower = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < n; ++j) {
    const double e = -y[j] * grad[j];
    if (alpha[j] > kFree && alpha[j] < C - kFree) {
      free_sum += e;
      ++free_count;
      continue;
    }
    const bool at_c = alpha[j] >= C - kFree;
    if ((y[j] > 0) == at_c) {
      upper = std::min(upper, e);
    } else {
      lower = std::max(lower, e);
    }
  }
  if (free_count > 0) return free_sum / static_cast<double>(free_count);
  const bool upper_ok = std::isfinite(upper), lower_ok = std::isfinite(lower);
  if (upper_ok && lower_ok) return (upper + lower) * 0.5;
  if (upper_ok) return upper;
  return lower_ok ? lower : 0.0;
}

// The curvature of a pair update, kept positive: a kernel that is not positive
// semi-definite (the sigmoid) gives pairs of zero or negative curvature, which take a small
// positive one instead, so the step runs to the edge of the box the gradient points at.
constexpr double kTau = 1e-12;
double positive_curvature(double q) { return q > 0.0 ? q : kTau; }

// The classification dual's multipliers and gradient with what the selection reads, kept
// up to date: v_k = −y_k·G_k and, per sample, offsets that are 0 for a member of the upper
// (lower) set and −infinity (+infinity) otherwise, so that v_k plus its offset takes part in
// a maximum (minimum) only for members and the passes compare without branching on the sets.
// The gradient update of each iteration computes the next selection in the same pass.
class ClassificationDual {
 public:
  ClassificationDual(std::span<const double> y, double C)
      : y_(y), C_(C), margin_(bound_margin(C)), alpha_(y.size(), 0.0), grad_(y.size(), -1.0),
        v_(y.size()), up_offset_(y.size()), low_offset_(y.size()) {
    for (std::size_t k = 0; k < y.size(); ++k) {
      v_[k] = -y_[k] * grad_[k];
      place(k);
    }
    select();
  }

  std::vector<double>& alpha() { return alpha_; }
  const std::vector<double>& grad() const { return grad_; }
  double y(std::size_t k) const { return y_[k]; }

  // The maximal violating pair of the current state (select_working_pair's answer).
  std::optional<std::pair<std::size_t, std::size_t>> violating_pair(double tol) const {
    if (!exact_) return select_working_pair(alpha_, grad_, y_, C_, tol);
    if (max_up_ - min_low_ < tol) return std::nullopt;
    return std::pair{up_index_, low_index_};
  }
  double max_up() const { return max_up_; }

  // The second-order partner of i (Fan, Chen and Lin 2005, libsvm's choice): among the
  // members of the lower set whose violation with i is positive, the one whose pair update
  // decreases the objective most, b² / a with b the violation and a the curvature of the pair.
  std::optional<std::size_t> second_order_partner(std::size_t i, const std::vector<double>& row_i,
                                                  const std::vector<double>& diagonal) const {
    const double max_up = -y_[i] * grad_[i];
    const double kii = row_i[i];
    std::optional<std::size_t> best;
    double best_gain = 0.0;
    for (std::size_t k = 0; k < v_.size(); ++k) {
      const double b = max_up - (v_[k] + low_offset_[k]);
      if (!(b > 0.0)) continue;
      const double gain = b * b / positive_curvature(kii + diagonal[k] - 2.0 * row_i[k]);
      if (!best || gain > best_gain) {
        best = k;
        best_gain = gain;
      }
    }
    return best;
  }

  // Moves alpha_i and alpha_j to their new values, updates the gradient from the two rows
  // and selects the next pair in the same pass.
  void move(std::size_t i, std::size_t j, double ai_new, double aj_new,
            const std::vector<double>& row_i, const std::vector<double>& row_j) {
    const double di = ai_new - alpha_[i], dj = aj_new - alpha_[j];
    alpha_[i] = ai_new;
    alpha_[j] = aj_new;
    place(i);
    place(j);
    const double wi = y_[i] * di, wj = y_[j] * dj;
    Extremes best;
    for (std::size_t k = 0; k < v_.size(); ++k) {
      grad_[k] += y_[k] * (wi * row_i[k] + wj * row_j[k]);
      const double v = -y_[k] * grad_[k];
      v_[k] = v;
      best.consider(k, v + up_offset_[k], v + low_offset_[k]);
    }
    keep_selection(best);
  }

 private:
  // A member's offset is 0, so v + offset is v itself (a −0 becomes +0, which compares
  // equal); a NaN v stays NaN and is never chosen, as in select_working_pair.
  void place(std::size_t k) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const double a = alpha_[k];
    const bool up = (y_[k] > 0 && a < C_ - margin_) || (y_[k] < 0 && a > margin_);
    const bool low = (y_[k] > 0 && a > margin_) || (y_[k] < 0 && a < C_ - margin_);
    up_offset_[k] = up ? 0.0 : -kInf;
    low_offset_[k] = low ? 0.0 : kInf;
  }

  // The largest v over the up set and the smallest over the low set, first index on ties.
  struct Extremes {
    double max_up = -std::numeric_limits<double>::infinity();
    double min_low = std::numeric_limits<double>::infinity();
    std::size_t up = 0, low = 0;
    void consider(std::size_t k, double as_up, double as_low) {
      if (as_up > max_up) {
        max_up = as_up;
        up = k;
      }
      if (as_low < min_low) {
        min_low = as_low;
        low = k;
      }
    }
  };

  void select() {
    Extremes best;
    for (std::size_t k = 0; k < v_.size(); ++k) best.consider(k, v_[k] + up_offset_[k], v_[k] + low_offset_[k]);
    keep_selection(best);
  }

  // A best value still infinite leaves the set empty or its members at ∓infinity, which the
  // offsets cannot tell apart: select_working_pair then decides.
  void keep_selection(const Extremes& best) {
    exact_ = std::isfinite(best.max_up) && std::isfinite(best.min_low);
    max_up_ = best.max_up;
    up_index_ = best.up;
    min_low_ = best.min_low;
    low_index_ = best.low;
  }

  std::span<const double> y_;
  double C_, margin_;
  std::vector<double> alpha_, grad_, v_, up_offset_, low_offset_;
  double max_up_ = 0.0, min_low_ = 0.0;
  std::size_t up_index_ = 0, low_index_ = 0;
  bool exact_ = false;
};

Result<SmoSolution, MlError> solve_classification(const SmoParams& p, MatrixView x,
                                                  const std::vector<double>& y,
                                                  const KernelFunction& kernel) {
  const std::size_t n = x.rows;
  ClassificationDual dual(y, p.C);
  std::vector<double>& alpha = dual.alpha();
  const KernelRows rows(x, kernel);
  const std::vector<double>& diagonal = rows.diagonal();
  KernelCache cache(solver_cache_capacity(n));
  const std::size_t limit = p.max_iter > 0 ? p.max_iter : std::max<std::size_t>(10'000'000, 100 * n);
  std::size_t t = 0;
  bool converged = false;
  bool interrupted = false;
  while (t < limit) {
    if (core::interrupt_requested()) {
      interrupted = true;
      break;
    }
    ++t;
    const auto pair = dual.violating_pair(p.tol);
    if (!pair) {
      converged = true;
      break;
    }
    const std::size_t i = pair->first;
    const std::vector<double>& row_i = cache.row(i, rows);
    const std::size_t j = dual.second_order_partner(i, row_i, diagonal).value_or(pair->second);
    const std::vector<double>& row_j = cache.row(j, rows);
    const std::vector<double>& grad = dual.grad();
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
    if (std::abs(hi - lo) < bound_margin(p.C)) continue;
    const double eta = positive_curvature(kii + kjj - 2.0 * kij);
    const double aj_new = std::clamp(alpha[j] + y[j] * (y[i] * grad[i] - y[j] * grad[j]) / eta, lo, hi);
    if (std::abs(aj_new - alpha[j]) < bound_margin(p.C)) continue;
    const double ai_new = alpha[i] + y[i] * y[j] * (alpha[j] - aj_new);
    dual.move(i, j, ai_new, aj_new, row_i, row_j);
  }
  cache.release();
  if (interrupted) return std::unexpected(core::interrupted_error(t));
  if (!converged && !p.keep_unconverged)
    return std::unexpected(MlError::convergence_failed(
        t, fmt::format("SMO did not converge in {} iterations (tol={})", t,
                       format_tolerance(p.tol))));
  SmoSolution out;
  out.intercept = classification_intercept(y, alpha, dual.grad(), p.C);
  out.coefficients = std::move(alpha);
  out.iterations = t;
  out.converged = converged;
  return out;
}

// The duals over multipliers beta_s that each belong to a sample, sample(s), and carry a
// sign z_s = ±1, with Q_st = z_s·z_t·K(sample(s), sample(t)). The regression duals have 2n of
// them: beta_s for s < n is alpha_s (z = +1), for s >= n it is alpha*_(s-n) (z = −1). The
// epsilon form minimises ½·betaᵀQ·beta + pᵀ·beta with p = (epsilon − y, epsilon + y) under
// zᵀ·beta = 0 and 0 <= beta <= C; the nu form has p = (−y, y) and fixes each sign's sum
// at C·nu·n/2 instead, which lets the tube width follow from the data. The nu classifier
// has one multiplier per sample with z = y, p = 0, C = 1 and each class's sum fixed at
// nu·n/2. Each iteration picks a pair by the second-order rule (the most violating
// multiplier, then the partner giving the largest decrease of the objective; within one
// sign for the nu forms), solves the pair exactly and updates the gradient G = Q·beta + p
// from the two kernel rows.
class SignedDual {
 public:
  SignedDual(MatrixView x, const KernelFunction& kernel, std::vector<double> signs,
             std::vector<std::size_t> samples, std::vector<double> p, std::vector<double> beta, double C)
      : rows_(x, kernel),
        n_(x.rows),
        C_(C),
        sign_(std::move(signs)),
        sample_(std::move(samples)),
        beta_(std::move(beta)),
        grad_(std::move(p)),
        change_(n_, 0.0),
        diagonal_(rows_.diagonal()),
        cache_(solver_cache_capacity(n_)) {
    start_gradient();
  }

  // Iterates until no pair violates the optimality conditions by tol; false at the limit
  // or on an interrupt request (`interrupted` tells which). An iteration is `steps` pair
  // updates: n for the regression duals (one pass over the samples), 1 for the classifier.
  bool solve(double tol, std::size_t max_iter, bool nu, std::size_t steps, std::size_t& iterations,
             bool& interrupted) {
    iterations = 0;
    interrupted = false;
    while (iterations < max_iter) {
      ++iterations;
      for (std::size_t step = 0; step < std::max<std::size_t>(steps, 1); ++step) {
        if (core::interrupt_requested()) {
          interrupted = true;
          --iterations;  // the sweeps completed
          return false;
        }
        const auto pair = nu ? select_nu(tol) : select(tol);
        if (!pair) return true;
        update(pair->first, pair->second);
      }
    }
    return false;
  }

  // Per sample, the sum of z_s·beta_s over its multipliers: alpha − alpha* for regression,
  // y·alpha for the classifier.
  std::vector<double> coefficients() const {
    std::vector<double> coef(n_, 0.0);
    for (std::size_t s = 0; s < beta_.size(); ++s) coef[sample(s)] += sign(s) * beta_[s];
    return coef;
  }

  const std::vector<double>& multipliers() const { return beta_; }

  // b of the plus form: minus the multiplier of zᵀ·beta = 0 (the mean of −z·G over the
  // free multipliers, else the middle of the interval the bounded ones leave).
  double intercept() const {
    double ub = kInf, lb = -kInf, sum = 0.0;
    std::size_t free = 0;
    for (std::size_t s = 0; s < beta_.size(); ++s) {
      const double zg = sign(s) * grad_[s];
      if (at_upper(s)) {
        if (sign(s) < 0) ub = std::min(ub, zg);
        else lb = std::max(lb, zg);
      } else if (at_lower(s)) {
        if (sign(s) > 0) ub = std::min(ub, zg);
        else lb = std::max(lb, zg);
      } else {
        sum += zg;
        ++free;
      }
    }
    return -(free > 0 ? sum / static_cast<double>(free) : (ub + lb) * 0.5);
  }

  // The nu forms' multipliers of the two sums, (r+, r−): for each sign, the mean gradient of
  // its free multipliers, else the middle of the interval its bounded ones leave. The nu
  // regressor's b is (r− − r+)/2; the classifier's decision scale is (r+ + r−)/2.
  std::pair<double, double> sign_levels() const {
    const auto level = [&](double z) {
      double ub = kInf, lb = -kInf, sum = 0.0;
      std::size_t free = 0;
      for (std::size_t s = 0; s < beta_.size(); ++s) {
        if (sign(s) != z) continue;
        if (at_upper(s)) lb = std::max(lb, grad_[s]);
        else if (at_lower(s)) ub = std::min(ub, grad_[s]);
        else {
          sum += grad_[s];
          ++free;
        }
      }
      return free > 0 ? sum / static_cast<double>(free) : (ub + lb) * 0.5;
    };
    return {level(1.0), level(-1.0)};
  }

  void release() { cache_.release(); }

 private:
  static constexpr double kInf = std::numeric_limits<double>::infinity();

  double sign(std::size_t s) const { return sign_[s]; }
  std::size_t sample(std::size_t s) const { return sample_[s]; }
  bool at_upper(std::size_t s) const { return beta_[s] >= C_; }
  bool at_lower(std::size_t s) const { return beta_[s] <= 0.0; }
  // May move in the direction that raises z_s·beta_s (the "up" set), or lowers it.
  bool can_rise(std::size_t s) const { return sign(s) > 0 ? !at_upper(s) : !at_lower(s); }
  bool can_fall(std::size_t s) const { return sign(s) > 0 ? !at_lower(s) : !at_upper(s); }

  // The rows of the last two samples asked for stay valid (the cache holds two or more).
  const std::vector<double>& row(std::size_t i) { return cache_.row(i, rows_); }

  void start_gradient() {
    const std::vector<double> coef = coefficients();
    for (std::size_t i = 0; i < n_; ++i) {
      if (coef[i] == 0.0) continue;
      const std::vector<double>& k = row(i);
      for (std::size_t s = 0; s < grad_.size(); ++s) grad_[s] += sign(s) * coef[i] * k[sample(s)];
    }
  }

  double pair_curvature(std::size_t i, std::size_t t, const std::vector<double>& row_i) const {
    return positive_curvature(diagonal_[sample(i)] + diagonal_[sample(t)] - 2.0 * row_i[sample(t)]);
  }

  std::optional<std::pair<std::size_t, std::size_t>> select(double tol) {
    double gmax = -kInf;
    std::optional<std::size_t> i;
    for (std::size_t s = 0; s < beta_.size(); ++s) {
      const double v = -sign(s) * grad_[s];
      if (can_rise(s) && v >= gmax) {
        gmax = v;
        i = s;
      }
    }
    if (!i) return std::nullopt;
    const std::vector<double>& row_i = row(sample(*i));
    double gmax2 = -kInf, best = kInf;
    std::optional<std::size_t> j;
    for (std::size_t t = 0; t < beta_.size(); ++t) {
      if (!can_fall(t)) continue;
      const double zg = sign(t) * grad_[t];
      gmax2 = std::max(gmax2, zg);
      const double diff = gmax + zg;
      if (diff <= 0.0) continue;
      const double gain = -(diff * diff) / pair_curvature(*i, t, row_i);
      if (gain <= best) {
        best = gain;
        j = t;
      }
    }
    if (gmax + gmax2 < tol || !j) return std::nullopt;
    return std::pair{*i, *j};
  }

  // Pairs are taken within one sign, so that each sign's sum stays as it is.
  std::optional<std::pair<std::size_t, std::size_t>> select_nu(double tol) {
    double gmax_p = -kInf, gmax_n = -kInf;
    std::optional<std::size_t> ip, in;
    for (std::size_t s = 0; s < beta_.size(); ++s) {
      if (!can_rise(s)) continue;
      const double v = -sign(s) * grad_[s];
      double& gmax = sign(s) > 0 ? gmax_p : gmax_n;
      if (v >= gmax) {
        gmax = v;
        (sign(s) > 0 ? ip : in) = s;
      }
    }
    const std::vector<double>* row_p = ip ? &row(sample(*ip)) : nullptr;
    const std::vector<double>* row_n = in ? &row(sample(*in)) : nullptr;
    double gmax_p2 = -kInf, gmax_n2 = -kInf, best = kInf;
    std::optional<std::size_t> j;
    for (std::size_t t = 0; t < beta_.size(); ++t) {
      if (!can_fall(t)) continue;
      const bool positive = sign(t) > 0;
      const double zg = sign(t) * grad_[t];
      (positive ? gmax_p2 : gmax_n2) = std::max(positive ? gmax_p2 : gmax_n2, zg);
      const std::optional<std::size_t>& partner = positive ? ip : in;
      if (!partner) continue;
      const double diff = (positive ? gmax_p : gmax_n) + zg;
      if (diff <= 0.0) continue;
      const double gain = -(diff * diff) / pair_curvature(*partner, t, positive ? *row_p : *row_n);
      if (gain <= best) {
        best = gain;
        j = t;
      }
    }
    if (std::max(gmax_p + gmax_p2, gmax_n + gmax_n2) < tol || !j) return std::nullopt;
    return std::pair{sign(*j) > 0 ? *ip : *in, *j};
  }

  // A pair of opposite signs moves along bi − bj = diff: the step clipped back into [0, C]².
  static std::pair<double, double> clip_opposite(double bi, double bj, double diff, double c) {
    if (diff > 0.0) {
      if (bj < 0.0) {
        bj = 0.0;
        bi = diff;
      }
    } else if (bi < 0.0) {
      bi = 0.0;
      bj = -diff;
    }
    if (diff > 0.0) {
      if (bi > c) {
        bi = c;
        bj = c - diff;
      }
    } else if (bj > c) {
      bj = c;
      bi = c + diff;
    }
    return {bi, bj};
  }

  // A pair of one sign moves along bi + bj = sum: the step clipped back into [0, C]².
  static std::pair<double, double> clip_same(double bi, double bj, double sum, double c) {
    if (sum > c) {
      if (bi > c) {
        bi = c;
        bj = sum - c;
      }
    } else if (bj < 0.0) {
      bj = 0.0;
      bi = sum;
    }
    if (sum > c) {
      if (bj > c) {
        bj = c;
        bi = sum - c;
      }
    } else if (bi < 0.0) {
      bi = 0.0;
      bj = sum;
    }
    return {bi, bj};
  }

  // The exact minimiser of the objective along the pair's feasible line, clipped to the box.
  void update(std::size_t i, std::size_t j) {
    const std::size_t a = sample(i), b = sample(j);
    const double old_i = beta_[i], old_j = beta_[j];
    double bi = old_i, bj = old_j;
    const double curvature = positive_curvature(diagonal_[a] + diagonal_[b] - 2.0 * row(a)[b]);
    if (sign(i) != sign(j)) {
      const double delta = (-grad_[i] - grad_[j]) / curvature;
      std::tie(bi, bj) = clip_opposite(bi + delta, bj + delta, old_i - old_j, C_);
    } else {
      const double delta = (grad_[i] - grad_[j]) / curvature;
      std::tie(bi, bj) = clip_same(bi - delta, bj + delta, old_i + old_j, C_);
    }
    beta_[i] = bi;
    beta_[j] = bj;
    // The coefficient changes of the two samples; Q·Δbeta = z ⊙ (K·Δcoef).
    const double dci = sign(i) * (bi - old_i), dcj = sign(j) * (bj - old_j);
    const std::vector<double>& row_a = row(a);
    const std::vector<double>& row_b = row(b);
    for (std::size_t t = 0; t < n_; ++t) change_[t] = dci * row_a[t] + dcj * row_b[t];
    for (std::size_t s = 0; s < grad_.size(); ++s) grad_[s] += sign(s) * change_[sample(s)];
  }

  KernelRows rows_;
  std::size_t n_;
  double C_;
  std::vector<double> sign_;
  std::vector<std::size_t> sample_;
  std::vector<double> beta_, grad_, change_;
  const std::vector<double>& diagonal_;
  KernelCache cache_;
};

// The regression modes count sweeps of n pair updates: 0 is the bound of the reference
// library, max(10^7, 100·n) pair updates, in sweeps.
std::size_t sweep_bound(std::size_t max_iter, std::size_t n) {
  if (max_iter > 0) return max_iter;
  const std::size_t pairs = std::max<std::size_t>(10'000'000, 100 * n);
  return (pairs + std::max<std::size_t>(n, 1) - 1) / std::max<std::size_t>(n, 1);
}

// The regression duals' signs and samples: alpha_i (+1) for every sample, then alpha*_i (−1).
std::pair<std::vector<double>, std::vector<std::size_t>> regression_multipliers(std::size_t n) {
  std::vector<double> signs(2 * n);
  std::vector<std::size_t> samples(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    signs[i] = 1.0;
    signs[i + n] = -1.0;
    samples[i] = samples[i + n] = i;
  }
  return {std::move(signs), std::move(samples)};
}

// A start that meets the nu forms' sums: the multipliers of each sign, in order, take C
// until what is left of that sign's `total` is less, which the next one takes.
std::vector<double> feasible_start(const std::vector<double>& signs, double total, double C) {
  std::vector<double> beta(signs.size(), 0.0);
  double left_plus = total, left_minus = total;
  for (std::size_t s = 0; s < signs.size(); ++s) {
    double& left = signs[s] > 0 ? left_plus : left_minus;
    beta[s] = std::clamp(left, 0.0, C);
    left -= beta[s];
  }
  return beta;
}

Result<void, MlError> stop_error(bool converged, bool interrupted, std::size_t t, const char* what,
                                 double tol, bool keep_unconverged) {
  if (interrupted) return std::unexpected(core::interrupted_error(t));
  if (!converged && !keep_unconverged)
    return std::unexpected(MlError::convergence_failed(
        t, fmt::format("{} did not converge in {} iterations (tol={})", what, t, format_tolerance(tol))));
  return {};
}

Result<SmoSolution, MlError> finish_regression(SignedDual& dual, bool converged, bool interrupted,
                                               std::size_t t, bool nu, const char* what, double tol,
                                               bool keep_unconverged) {
  dual.release();
  if (auto ok = stop_error(converged, interrupted, t, what, tol, keep_unconverged); !ok)
    return std::unexpected(ok.error());
  SmoSolution out;
  if (nu) {
    const auto [r_plus, r_minus] = dual.sign_levels();
    out.intercept = (r_minus - r_plus) * 0.5;
  } else {
    out.intercept = dual.intercept();
  }
  out.coefficients = dual.coefficients();
  out.iterations = t;
  out.converged = converged;
  return out;
}

Result<SmoSolution, MlError> solve_regression(const SmoParams& p, MatrixView x,
                                              const std::vector<double>& y,
                                              const KernelFunction& kernel) {
  const std::size_t n = x.rows;
  std::vector<double> linear(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    linear[i] = p.epsilon - y[i];
    linear[i + n] = p.epsilon + y[i];
  }
  auto [signs, samples] = regression_multipliers(n);
  SignedDual dual(x, kernel, std::move(signs), std::move(samples), std::move(linear),
                  std::vector<double>(2 * n, 0.0), p.C);
  std::size_t t = 0;
  bool interrupted = false;
  const bool converged = dual.solve(p.tol, sweep_bound(p.max_iter, n), false, n, t, interrupted);
  return finish_regression(dual, converged, interrupted, t, false, "SMO (SVR)", p.tol, p.keep_unconverged);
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
    const double margin = bound_margin(C);
    const bool up = (y[k] > 0 && alpha[k] < C - margin) || (y[k] < 0 && alpha[k] > margin);
    const bool low = (y[k] > 0 && alpha[k] > margin) || (y[k] < 0 && alpha[k] < C - margin);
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

namespace verided::ml::svm {

Result<SmoSolution, MlError> nu_regression_solve(const NuRegressionParams& params, MatrixView x, VectorView y,
                                                 const KernelFunction& kernel) {
  const std::size_t n = x.rows;
  std::vector<double> linear(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    linear[i] = -y[i];
    linear[i + n] = y[i];
  }
  auto [signs, samples] = regression_multipliers(n);
  std::vector<double> beta = feasible_start(signs, params.C * params.nu * static_cast<double>(n) * 0.5, params.C);
  SignedDual dual(x, kernel, std::move(signs), std::move(samples), std::move(linear), std::move(beta), params.C);
  std::size_t t = 0;
  bool interrupted = false;
  const bool converged = dual.solve(params.tol, sweep_bound(params.max_iter, n), true, n, t, interrupted);
  return finish_regression(dual, converged, interrupted, t, true, "NuSVR", params.tol, params.keep_unconverged);
}

Result<SmoSolution, MlError> nu_classification_solve(const NuClassificationParams& params, MatrixView x,
                                                     VectorView y, const KernelFunction& kernel) {
  const std::size_t n = x.rows;
  std::vector<double> signs = y.to_vector();
  std::vector<std::size_t> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = i;
  std::vector<double> beta = feasible_start(signs, params.nu * static_cast<double>(n) * 0.5, 1.0);
  SignedDual dual(x, kernel, std::move(signs), std::move(samples), std::vector<double>(n, 0.0), std::move(beta),
                  1.0);
  const std::size_t limit =
      params.max_iter > 0 ? params.max_iter : std::max<std::size_t>(10'000'000, 100 * n);
  std::size_t t = 0;
  bool interrupted = false;
  const bool converged = dual.solve(params.tol, limit, true, 1, t, interrupted);
  dual.release();
  if (auto ok = stop_error(converged, interrupted, t, "SMO", params.tol, params.keep_unconverged); !ok)
    return std::unexpected(ok.error());
  // The decision function of the solved dual is (f − rho)/r with r = (r+ + r−)/2 and
  // rho = (r+ − r−)/2: dividing by r puts the margin at ±1, as in the C machine. r is
  // αᵀQα/(nu·n) at the optimum, positive for a positive definite kernel; a kernel that
  // leaves it at or below 0 (the sigmoid can) has no such scale.
  const auto [r_plus, r_minus] = dual.sign_levels();
  const double r = (r_plus + r_minus) * 0.5;
  const double scale = r > 0.0 ? 1.0 / r : std::numeric_limits<double>::quiet_NaN();
  SmoSolution out;
  out.coefficients = dual.multipliers();
  for (double& a : out.coefficients) a *= scale;
  out.intercept = -(r_plus - r_minus) * 0.5 * scale;
  out.iterations = t;
  out.converged = converged;
  if (auto finite = core::check_fitted_finite({{"dual coefficients", out.coefficients}, {"intercept", {&out.intercept, 1}}});
      !finite)
    return std::unexpected(finite.error());
  return out;
}

}  // namespace verided::ml::svm
