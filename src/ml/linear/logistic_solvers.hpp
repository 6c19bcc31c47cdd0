// The optimisers behind LogisticRegression: limited-memory BFGS with a backtracking line
// search, for any objective that returns its value and gradient from one evaluation (the
// generalised linear regressors share its direction), and SAGA with a proximal L1 step for one
// two-class problem. Both start from zero, stop silently at their iteration limit and
// report the iterations (L-BFGS) or epochs (SAGA) used. Stateless between calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ml/core/array.hpp"

namespace verided::ml::linear::logistic {

using core::MatrixView;
using core::VectorView;

// (value, gradient of the point's length) at a point.
using Objective = std::function<std::pair<double, std::vector<double>>(std::span<const double>)>;

// The curvature pairs of L-BFGS, oldest first; at most kLbfgsMemory are kept.
inline constexpr std::size_t kLbfgsMemory = 10;
struct CurvaturePair {
  std::vector<double> s, y;
  double rho = 0.0;  // 1 / (s·y)
};
using LbfgsHistory = std::deque<CurvaturePair>;

// −H·g by the two-loop recursion, scaled by (s·y)/(y·y) of the newest pair; −g when the
// history is empty.
std::vector<double> lbfgs_direction(std::span<const double> g, const LbfgsHistory& history);

struct LbfgsResult {
  std::vector<double> theta;
  std::uint64_t iterations = 0;  // iterations begun, the one whose gradient test stopped it included
};

// Minimises `objective` over `size` parameters from zero. Each iteration first stops when
// ‖g‖ < tol (strict: tol 0 never stops there), then steps along the L-BFGS direction with
// a backtracking search (a = 1, halved until f′ ≤ f + 1e-4·a·(d·g), the 21st trial taken
// regardless); a pair is stored only when s·y > 1e-15. Stops after max_iter iterations.
LbfgsResult lbfgs_minimize(const Objective& objective, std::size_t size, std::uint64_t max_iter,
                           double tol);

struct SagaResult {
  std::vector<double> w;
  double b = 0.0;
  std::uint64_t epochs = 0;
};

// One two-class problem (t holds 0/1 targets) by SAGA: per epoch n draws of a sample index
// (with replacement) from a ChaCha8 generator with the library's fixed key, so every problem
// and every fit draws the same sequence. The step is 1 / max(M + 4·λ₂, 1e-10), M the largest
// squared row norm; λ₁, λ₂ from the penalty code (l1, l2, elasticnet, none), alpha and
// l1_ratio. Stops after the first epoch whose largest weight change is below tol, or after
// max_iter epochs. The intercept takes no penalty. With a penalty scale (the factors of
// standardised columns, 1 / s_j²), weight j's L2 strength is λ₂·scale_j and its L1 strength
// λ₁·√scale_j, and the step takes the largest L2 strength in place of λ₂.
SagaResult saga_two_class(MatrixView x, std::span<const double> t,
                          const std::vector<double>* sample_weight, double alpha,
                          std::uint8_t penalty, double l1_ratio, std::uint64_t max_iter,
                          double tol, bool fit_intercept,
                          const std::vector<double>* penalty_scale = nullptr);

// The overflow-free logistic function: 1/(1 + e^(−z)) for z >= 0, e^z/(1 + e^z) below.
double sigmoid(double z);

}  // namespace verided::ml::linear::logistic
