// Iterative solvers of penalised least-squares problems over read-only f64 views. Stateless;
// any thread may call them; the inputs are never modified.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::linalg {

using core::MatrixView;
using core::MlError;
using core::VectorView;

struct CoordinateDescentResult {
  std::vector<double> coef;          // n_features values after the last sweep
  std::vector<double> loss_history;  // the objective after each completed sweep
  std::uint64_t n_iter = 0;          // completed sweeps (= loss_history.size())
  bool converged = false;            // stopped on the tolerance rather than the sweep cap
};

// At most this many sweeps, whatever max_iter asks for.
inline constexpr std::uint64_t kMaxCoordinateSweeps = 1'000'000;

// Cyclic coordinate descent (features in column order, no shuffling or screening) on
//   0.5·‖y − X·w‖² + l1·‖w‖₁ + 0.5·l2·‖w‖²,  l1 = alpha·l1_ratio, l2 = alpha·(1 − l1_ratio)
// (no 1/n factor), from `initial` or zeros. A sweep updates every coordinate by the soft
// threshold of its correlation with the residual; the loop stops after the first sweep
// whose largest absolute coefficient change is strictly below `tol` (converged), or after
// min(max_iter, kMaxCoordinateSweeps) sweeps. A column of squared norm 0 with l2 = 0 gets
// coefficient 0. InvalidParameter "alpha" "must be >= 0" for alpha < 0 (NaN passes).
// A column-major X (unit row stride) is read in place; any other layout is copied once.
// REQUIRES: y.size == X.rows; initial, when given, of X.cols values.
Result<CoordinateDescentResult, MlError> coordinate_descent(
    MatrixView x, VectorView y, double alpha, double l1_ratio, std::uint64_t max_iter,
    double tol, std::optional<std::span<const double>> initial = std::nullopt);

// coordinate_descent from zeros on the normal equations: the same cyclic updates, soft
// threshold, stopping rule and sweep cap, with X seen only through gram = XᵀX (p × p), xty =
// Xᵀy and yty = yᵀy. The correlation of column j with the residual is xty_j − (gram·w)_j,
// kept up to date as coefficients move, so a sweep costs p² rather than n·p; for tall X,
// whose products take one pass over it. The iterates are coordinate_descent's up to rounding.
// REQUIRES: gram square of xty.size values, symmetric.
Result<CoordinateDescentResult, MlError> coordinate_descent_gram(
    MatrixView gram, VectorView xty, double yty, double alpha, double l1_ratio,
    std::uint64_t max_iter, double tol);

}  // namespace verided::ml::linalg
