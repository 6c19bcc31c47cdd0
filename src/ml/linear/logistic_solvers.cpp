/*
 * Minimises the logistic objectives by two routes. lbfgs_minimize evaluates a callback over the
 * whole data, turns the gradient and its recent curvature pairs into a direction through
 * lbfgs_direction, and backtracks along it. saga_two_class instead updates the weights after each
 * randomly drawn row, correcting that row's gradient with a remembered one and a running mean.
 * Both poll for an interruption and then return whatever they have, so their caller must test the
 * request before using the result.
 */
#include "ml/linear/logistic_solvers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear::logistic {

namespace {

// The length comes from a, so b must be at least as long.
double dot(std::span<const double> a, std::span<const double> b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// The fixed key of SAGA's sample draws: a fit needs no seed setting and two fits of the
// same data give the same model.
constexpr std::array<std::uint8_t, 32> kSagaKey = {
    0x76, 0x65, 0x72, 0x69, 0x64, 0x65, 0x64, 0x2d, 0x73, 0x61, 0x67, 0x61, 0x2d, 0x6c, 0x6f, 0x67,
    0x69, 0x73, 0x74, 0x69, 0x63, 0x2d, 0x63, 0x68, 0x61, 0x63, 0x68, 0x61, 0x38, 0x2d, 0x76, 0x31};

// A uniform index below n by the widening multiply with rejection. REQUIRES: n > 0.
std::size_t uniform_index(core::ChaChaRng& rng, std::uint64_t n) {
  // Shifts n until its top bit is set, so that each index is accepted for equally many draws. For
  // n = 3 the zone is 3·2^62 − 1, and exactly 2^62 draws lead to each of 0, 1 and 2. Zero would
  // make the shift invalid.
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  while (true) {
    const unsigned __int128 product =
        static_cast<unsigned __int128>(rng.next_u64()) * static_cast<unsigned __int128>(n);
    if (static_cast<std::uint64_t>(product) <= zone) {
      return static_cast<std::size_t>(product >> 64);
    }
  }
}

// A pass over a large sample lasts long: the stop request is read within it too.
constexpr std::size_t kDrawsBetweenPolls = 4096;

}  // namespace

double sigmoid(double z) {
  // Each branch calls exp with an argument of at most 0. The second form at z = 800 would be
  // infinity over infinity, which is NaN.
  if (z >= 0.0) return 1.0 / (1.0 + std::exp(-z));
  const double e = std::exp(z);
  return e / (1.0 + e);
}

std::vector<double> lbfgs_direction(std::span<const double> g, const LbfgsHistory& history) {
  std::vector<double> q(g.begin(), g.end());
  if (history.empty()) {
    for (double& v : q) v = -v;
    return q;
  }
  const std::size_t m = history.size();
  std::vector<double> a(m);
  // Newest pair to oldest here, oldest to newest in the second loop, which reuses each a[k]. With
  // one pair s = 1, y = 2 and g = 4, a is 2, q falls to 0 and the result is −2: the Newton step
  // for curvature 2.
  for (std::size_t k = m; k-- > 0;) {
    const CurvaturePair& pair = history[k];
    a[k] = pair.rho * dot(pair.s, q);
    for (std::size_t i = 0; i < q.size(); ++i) q[i] -= a[k] * pair.y[i];
  }
  const CurvaturePair& newest = history.back();
  // lbfgs_minimize stores only pairs with s·y > 1e-15, so y·y is not 0 here.
  const double gamma = dot(newest.s, newest.y) / dot(newest.y, newest.y);
  for (double& v : q) v *= gamma;
  for (std::size_t k = 0; k < m; ++k) {
    const CurvaturePair& pair = history[k];
    const double beta = pair.rho * dot(pair.y, q);
    for (std::size_t i = 0; i < q.size(); ++i) q[i] += (a[k] - beta) * pair.s[i];
  }
  for (double& v : q) v = -v;
  return q;
}

LbfgsResult lbfgs_minimize(const Objective& objective, std::size_t size, std::uint64_t max_iter,
                           double tol) {
  LbfgsResult out{std::vector<double>(size, 0.0), 0};
  std::vector<double>& theta = out.theta;
  auto [f, g] = objective(theta);
  LbfgsHistory history;
  std::vector<double> trial(size);
  while (true) {
    ++out.iterations;
    if (std::sqrt(dot(g, g)) < tol) break;
    // The caller sees the request and discards this partial result.
    if (core::interrupt_requested()) break;
    const std::vector<double> d = lbfgs_direction(g, history);
    const double slope = dot(d, g);
    double step = 1.0;
    std::pair<double, std::vector<double>> next;
    for (int attempt = 0;; ++attempt) {
      for (std::size_t i = 0; i < size; ++i) trial[i] = theta[i] + step * d[i];
      next = objective(trial);
      // The test precedes the halving, so trial and next belong to the step that is kept. A NaN
      // value fails the comparison and shortens the step.
      if (next.first <= f + 1e-4 * step * slope || attempt >= 20) break;
      step *= 0.5;
    }
    CurvaturePair pair{std::vector<double>(size), std::vector<double>(size), 0.0};
    for (std::size_t i = 0; i < size; ++i) {
      pair.s[i] = trial[i] - theta[i];
      pair.y[i] = next.second[i] - g[i];
    }
    const double sy = dot(pair.s, pair.y);
    // Backtracking alone does not ensure positive curvature. A pair with s·y ≤ 0 could turn later
    // directions uphill, so it is skipped while the step itself is still taken.
    if (sy > 1e-15) {
      if (history.size() == kLbfgsMemory) history.pop_front();
      pair.rho = 1.0 / sy;
      history.push_back(std::move(pair));
    }
    theta = trial;
    f = next.first;
    g = std::move(next.second);
    // The count is at least 1 here, so max_iter must be too; check_config refuses 0.
    if (out.iterations == max_iter) break;
  }
  return out;
}

SagaResult saga_two_class(MatrixView x, std::span<const double> t,
                          const std::vector<double>* sample_weight, double alpha,
                          std::uint8_t penalty_code, double l1_ratio, std::uint64_t max_iter,
                          double tol, bool fit_intercept,
                          const std::vector<double>* penalty_scale) {
  const std::size_t n = x.rows, p = x.cols;
  double l1 = 0.0, l2 = 0.0;
  switch (penalty_code) {
    case penalty::kL1: l1 = alpha; break;
    case penalty::kL2: l2 = alpha; break;
    case penalty::kElasticNet:
      l1 = alpha * l1_ratio;
      l2 = alpha * (1.0 - l1_ratio);
      break;
    default: break;
  }
  const auto weight = [&](std::size_t i) { return sample_weight ? (*sample_weight)[i] : 1.0; };
  const double inv_n = 1.0 / static_cast<double>(n);

  SagaResult out{std::vector<double>(p, 0.0), 0.0, 0};
  std::vector<double>& w = out.w;
  double& b = out.b;
  std::vector<double> memory(n);
  std::vector<double> mean_grad(p, 0.0);
  double mean_grad_b = 0.0;
  double largest_norm = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // The gradient at the zero start, where sigmoid(0) is 0.5. One number per row suffices,
    // because a row's gradient is this number times the row.
    memory[i] = weight(i) * (0.5 - t[i]);
    double norm = 0.0;
    for (std::size_t j = 0; j < p; ++j) {
      mean_grad[j] += memory[i] * x(i, j);
      norm += x(i, j) * x(i, j);
    }
    mean_grad_b += memory[i];
    largest_norm = std::max(largest_norm, norm);
  }
  for (double& v : mean_grad) v *= inv_n;
  mean_grad_b *= inv_n;
  // Each weight's own penalty strengths (all λ₂ and λ₁ on raw columns).
  std::vector<double> l2_of(p, l2), tau_of(p, l1);
  if (penalty_scale) {
    for (std::size_t j = 0; j < p; ++j) {
      l2_of[j] = l2 * (*penalty_scale)[j];
      // The penalty applies to raw weights v_j / s_j: squared for L2, plain for L1. A scale of
      // 0.25 therefore multiplies them by 0.25 and 0.5.
      tau_of[j] = l1 * std::sqrt((*penalty_scale)[j]);
    }
  }
  const double l2_largest = p > 0 ? *std::max_element(l2_of.begin(), l2_of.end()) : l2;
  // With a largest squared norm of 8 and an L2 strength of 0.5, the step is 1/(8 + 2) = 0.1. The
  // floor avoids dividing by 0 when x is all zeros and there is no L2.
  const double eta = 1.0 / std::max(4.0 * (0.25 * largest_norm + l2_largest), 1e-10);
  for (double& tau : tau_of) tau *= eta;

  core::ChaChaRng rng(kSagaKey, 8, 0);
  std::vector<double> w_old(p);
  for (std::uint64_t epoch = 1;; ++epoch) {
    w_old = w;
    if (core::interrupt_requested()) break;  // the caller discards the partial result
    for (std::size_t draw = 0; draw < n; ++draw) {
      if (draw % kDrawsBetweenPolls == 0 && draw > 0 && core::interrupt_requested()) break;
      const std::size_t o = uniform_index(rng, n);
      const VectorView row = x.row(o);
      double z = b;
      for (std::size_t j = 0; j < p; ++j) z += row[j] * w[j];
      const double g = weight(o) * (sigmoid(z) - t[o]);
      const double delta = g - memory[o];
      for (std::size_t j = 0; j < p; ++j) {
        // Uses the mean from before this draw. Updating mean_grad first would count delta/n twice.
        w[j] -= eta * (l2_of[j] * w[j] + row[j] * delta + mean_grad[j]);
      }
      if (l1 > 0.0) {
        for (std::size_t j = 0; j < p; ++j) {
          const double tau = tau_of[j];
          // Shrinks towards 0 and stops there, which gives exact zeros: with tau 0.1, 0.25 becomes
          // 0.15 and −0.05 becomes 0.
          w[j] = w[j] > tau ? w[j] - tau : (w[j] < -tau ? w[j] + tau : 0.0);
        }
      }
      if (fit_intercept) b -= eta * (mean_grad_b + delta);
      for (std::size_t j = 0; j < p; ++j) mean_grad[j] += row[j] * delta * inv_n;
      memory[o] = g;
      mean_grad_b += delta * inv_n;
    }
    out.epochs = epoch;
    double largest_change = 0.0;
    for (std::size_t j = 0; j < p; ++j) largest_change = std::max(largest_change, std::abs(w[j] - w_old[j]));
    // Only weight changes are tested; the intercept may still be moving.
    if (largest_change < tol || epoch == max_iter) break;
  }
  if (!fit_intercept) b = 0.0;
  return out;
}

}  // namespace verided::ml::linear::logistic
