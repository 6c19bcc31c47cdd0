// Standardised coordinates for the L-BFGS and SAGA fits (logistic regression, the generalised
// linear regressors). Rows whose columns spread far from 1 (X·1e20, columns spanning 1e-12 to
// 1e12) or sit far from zero (timestamps of 1e9) leave L-BFGS a problem whose curvatures
// differ by dozens of orders, and SAGA a step set by the largest row norm that moves the
// other weights not at all: both stop far from the optimum with no word. Such rows are solved in
// standardised coordinates, z_j = (x_j - c_j) / s_j, with weight j's L2 strength taken as
// λ / s_j² (an L1 strength as λ / s_j), which is the same problem; the coefficients are then
// returned to the raw units.
// A column spread far below √λ is held by its penalty rather than by the data, so its s_j is
// √λ: either way every coordinate's curvature is near 1. The intercept takes up the centres,
// so rows are centred only when one is fitted. Rows on ordinary scales keep the direct solve.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::linear::internal {

struct StandardisedColumns {
  core::Matrix z;
  std::vector<double> centres, spreads;
  // 1 / s_j², the factor of weight j's L2 strength in these coordinates.
  std::vector<double> penalty_scale;
};

// None for rows on ordinary scales. Rows whose centring or spread itself overflows (values
// near the largest double of both signs) have no standardised form: the non-finite rule's
// numerical error, as a fit ending with such values would raise, rather than a solve on
// columns that no longer hold the data.
Result<std::optional<StandardisedColumns>, core::MlError> standardise_if_far_off(
    core::MatrixView x, bool fit_intercept, double lambda);

// One row of coefficients solved on the standardised columns, in place to the raw units
// (w_j = v_j / s_j); returns Σ w_j·c_j, which the intercept gives up.
double coefficients_to_raw_units(const StandardisedColumns& standard, std::span<double> coef);

}  // namespace verided::ml::linear::internal
