/*
 * Decides whether a fit should run on rescaled columns, builds them, and maps the solved
 * coefficients back. One far-off column is enough to rescale them all. The caller solves on z with
 * penalty_scale applied, then passes the same StandardisedColumns to coefficients_to_raw_units and
 * subtracts the returned shift from its intercept.
 */
#include "ml/linear/internal/standardised_columns.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/centring.hpp"
#include "ml/core/fitted_finite.hpp"

namespace verided::ml::linear::internal {

namespace {

constexpr double kFarOff = core::kFarOffRatio;

bool is_far_off(double spread, double centre) {
  return spread > kFarOff || spread < 1.0 / kFarOff || std::abs(centre) > kFarOff * spread;
}

}  // namespace

Result<std::optional<StandardisedColumns>, core::MlError> standardise_if_far_off(
    core::MatrixView x, bool fit_intercept, double lambda) {
  const std::size_t p = x.cols;
  StandardisedColumns out;
  out.centres = fit_intercept ? core::column_centres(x) : std::vector<double>(p, 0.0);
  out.spreads.assign(p, 1.0);
  bool far_off = false;
  for (std::size_t j = 0; j < p && x.rows > 0; ++j) {
    const double sd = core::spread_about(x, j, out.centres[j]);
    // A column with no spread keeps 1, so the later division is not by zero.
    if (sd != 0.0) out.spreads[j] = sd;
    far_off = far_off || is_far_off(out.spreads[j], out.centres[j]);
  }
  // Must precede the early return: a NaN spread fails every comparison in is_far_off and could
  // pass as an ordinary scale.
  if (auto ok = core::check_fitted_finite({{"column centres", out.centres},
                                           {"column spreads", out.spreads}});
      !ok) {
    return unexpected(ok.error());
  }
  if (!far_off) return std::optional<StandardisedColumns>();
  // With lambda 4, a spread of 0.5 is raised to 2; its penalty scale is then 1/4 and its effective
  // strength 1.
  for (double& spread : out.spreads) spread = std::max(spread, std::sqrt(lambda));
  out.z = core::centred_rows(x, out.centres);
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t j = 0; j < p; ++j) out.z(i, j) /= out.spreads[j];
  out.penalty_scale.resize(p);
  for (std::size_t j = 0; j < p; ++j) {
    // λ/s² for a spread of 1e-160 would overflow; past 1e300 the weight is held at zero
    // either way.
    out.penalty_scale[j] = std::min(1.0 / (out.spreads[j] * out.spreads[j]), 1e300);
  }
  return std::optional<StandardisedColumns>(std::move(out));
}

double coefficients_to_raw_units(const StandardisedColumns& standard, std::span<double> coef) {
  double shift = 0.0;
  for (std::size_t j = 0; j < coef.size(); ++j) {
    coef[j] /= standard.spreads[j];
    // Needs the coefficient already in raw units: 6 with spread 2 and centre 5 becomes 3 and adds
    // 15.
    shift += coef[j] * standard.centres[j];
  }
  return shift;
}

}  // namespace verided::ml::linear::internal
