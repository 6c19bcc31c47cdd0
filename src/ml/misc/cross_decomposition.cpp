/*
 * Fits a latent-component linear model for one target and predicts with it. fit_nipals centres
 * and, if asked, scales its own copies of x and y, then extracts components one after another;
 * each takes its weights from what the earlier ones left in those copies, so the order of the loop
 * matters. The weights and loadings are then turned into rotations that apply to undeflated
 * inputs, and PlsModel::predict repeats the stored centring and scaling before using them. The
 * three estimator functions differ in the switches they pass to that one fit, and the misc_fit
 * overloads forward to them by tag type.
 */
#include "ml/misc/cross_decomposition.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {

namespace {

// Divisions are guarded against an exact zero only: an absolute floor such as 1e-15 would
// treat every product of rows scaled by 1e-20 as zero and leave the fit with no component.
constexpr double kEps = 0.0;

// A spread within rounding of the column's own size is no spread: a constant column whose
// mean is not exactly representable leaves rounding residues after centring.
bool negligible_spread(double sd, double mean) {
  // Written as a negated comparison so that a NaN spread counts as negligible, as does a zero
  // spread about a zero mean. For a mean of 1e8 the bound is about 8.9e-8: a spread of 1e-8 is
  // ignored and one of 1e-6 is kept.
  return !(sd > 4.0 * std::numeric_limits<double>::epsilon() * std::abs(mean));
}

// Runs over the length of a, so b must be at least as long.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// There is no zero check here: callers test the divisor, or replace it by 1, before the call.
void divide(std::vector<double>& v, double by) {
  for (double& x : v) x /= by;
}

// Xᵀv over the row-major working copy.
std::vector<double> xt_times(const core::Matrix& x, const std::vector<double>& v) {
  // Accumulates v[r] times row r, which walks the row-major storage in order instead of striding
  // down columns.
  std::vector<double> out(x.cols(), 0.0);
  for (std::size_t r = 0; r < x.rows(); ++r) {
    const auto row = x.row(r);
    for (std::size_t q = 0; q < x.cols(); ++q) out[q] += row[q] * v[r];
  }
  return out;
}

std::vector<double> x_times(const core::Matrix& x, const std::vector<double>& w) {
  std::vector<double> out(x.rows(), 0.0);
  for (std::size_t r = 0; r < x.rows(); ++r) {
    const auto row = x.row(r);
    double s = 0.0;
    for (std::size_t q = 0; q < x.cols(); ++q) s += row[q] * w[q];
    out[r] = s;
  }
  return out;
}

// The direction Xᵀu brought to unit length. When u is all zero, or no column varies with it, both
// divisions are skipped and the result is a zero vector rather than NaN.
std::vector<double> x_weight(const core::Matrix& x, const std::vector<double>& u) {
  std::vector<double> w = xt_times(x, u);
  const double uu = dot(u, u);
  if (uu > kEps) divide(w, uu);
  const double norm = std::sqrt(dot(w, w));
  if (norm > kEps) divide(w, norm);
  return w;
}

// Moves the concrete model to the heap behind the base-class pointer; an error passes through
// unchanged.
Result<std::unique_ptr<core::FittedModel>, MlError> boxed(Result<PlsModel, MlError> fitted) {
  if (!fitted) return unexpected(fitted.error());
  return std::make_unique<PlsModel>(std::move(*fitted));
}

}  // namespace

Result<PlsModel, MlError> fit_nipals(core::MatrixView x, core::VectorView y,
                                     const NipalsSettings& settings) {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  // Negative counts from a parameter map would otherwise become huge allocations.
  if (auto ok = core::check_count("n_components", settings.n_components); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = core::check_count("max_iter", settings.max_iter); !ok)
    return unexpected(ok.error());
  const std::size_t n = x.rows, d = x.cols;
  if (settings.n_components == 0) {
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  }
  const auto k = static_cast<std::size_t>(settings.n_components);
  // Each component deflates x by one direction, so d columns can supply at most d of them.
  if (k > d) {
    return unexpected(MlError::invalid_parameter(
        "n_components", fmt::format("must be <= n_features ({}), got {}", d, k)));
  }
  const double dn = static_cast<double>(n);

  PlsModel model;
  core::Matrix xs = core::Matrix::copy_of(x);
  model.x_mean.assign(d, 0.0);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t q = 0; q < d; ++q) model.x_mean[q] += xs(r, q);
  for (double& m : model.x_mean) m /= dn;
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t q = 0; q < d; ++q) xs(r, q) -= model.x_mean[q];
  model.x_std.assign(d, 1.0);
  // The spread divides by n, not n - 1. The mean is taken again on the centred column to remove
  // what rounding left behind, while the negligible test uses the original mean, since that sets
  // the size of the rounding. A constant column gets a divisor of 1.
  if (settings.scale) {
    for (std::size_t q = 0; q < d; ++q) {
      double m = 0.0, ss = 0.0;
      for (std::size_t r = 0; r < n; ++r) m += xs(r, q);
      m /= dn;
      for (std::size_t r = 0; r < n; ++r) ss += (xs(r, q) - m) * (xs(r, q) - m);
      const double sd = std::sqrt(ss / dn);
      model.x_std[q] = negligible_spread(sd, model.x_mean[q]) ? 1.0 : sd;
    }
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t q = 0; q < d; ++q) xs(r, q) /= model.x_std[q];
  }
  std::vector<double> ys = y.to_vector();
  double sum = 0.0;
  for (double v : ys) sum += v;
  model.y_mean = n == 0 ? 0.0 : sum / dn;
  for (double& v : ys) v -= model.y_mean;
  model.y_std = 1.0;
  if (settings.scale) {
    double m = 0.0, ss = 0.0;
    for (double v : ys) m += v;
    m /= dn;
    for (double v : ys) ss += (v - m) * (v - m);
    model.y_std = std::sqrt(ss / dn);
    if (negligible_spread(model.y_std, model.y_mean)) model.y_std = 1.0;
    divide(ys, model.y_std);
  }

  model.x_weights = core::Matrix(d, k);
  model.x_loadings = core::Matrix(d, k);
  model.y_weights.assign(k, 0.0);
  model.y_loadings.assign(k, 0.0);
  const auto cap = static_cast<std::uint64_t>(settings.max_iter);
  // One pass per component. Both xs and ys are deflated at the end of the pass, so component j
  // sees only what components 0 to j - 1 did not explain.
  for (std::size_t j = 0; j < k; ++j) {
    std::vector<double> u = ys;
    std::uint64_t iter = 0;
    // With one target, u stays a multiple of ys, so the direction settles at once and the second
    // pass mainly confirms it. For one unscaled column x = (-1, 1) and y = (-2, 2): w = 1, t =
    // (-1, 1), c = 4 / 2 = 2 and u becomes (-4, 4); the next pass gives the same u, delta is 0 and
    // the loop ends with iter = 2.
    while (iter < cap) {
      if (core::interrupt_requested()) return unexpected(core::interrupted_error(iter));
      const std::vector<double> w = x_weight(xs, u);
      std::vector<double> t = x_times(xs, w);
      // This changes the length of t, and through c that of u, inside the loop only; the final t
      // below is never normalised.
      if (settings.normalize_scores) {
        const double norm = std::sqrt(dot(t, t));
        if (norm > kEps) divide(t, norm);
      }
      double c = dot(ys, t);
      const double tt = dot(t, t);
      if (tt > kEps) c /= tt;
      double delta = 0.0;
      for (std::size_t r = 0; r < n; ++r) {
        const double next = c * ys[r];
        delta += (next - u[r]) * (next - u[r]);
        u[r] = next;
      }
      ++iter;
      if (std::sqrt(delta) < settings.tol) break;
    }
    // The weights are recomputed from the last u, so the stored w, t, p and c belong together even
    // if the loop stopped at the cap.
    const std::vector<double> w = x_weight(xs, u);
    const std::vector<double> t = x_times(xs, w);
    std::vector<double> p = xt_times(xs, t);
    double c = dot(ys, t);
    const double tt = dot(t, t);
    if (tt > kEps) {
      divide(p, tt);
      c /= tt;
    }
    // With a single target the y weight reduces to the sign of c: 1, -1, or 0 when c is zero.
    const double y_weight = std::abs(c) > kEps ? c / std::abs(c) : c;
    for (std::size_t q = 0; q < d; ++q) {
      model.x_weights(q, j) = w[q];
      model.x_loadings(q, j) = p[q];
    }
    model.y_loadings[j] = c;
    model.y_weights[j] = y_weight;
    // Since p = Xᵀt / tᵀt, subtracting t pᵀ leaves the columns orthogonal to t, and later scores
    // do not repeat this one. It must come after p and c have been read from the old xs.
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t q = 0; q < d; ++q) xs(r, q) -= t[r] * p[q];
    if (!settings.canonical_deflation) {
      for (std::size_t r = 0; r < n; ++r) ys[r] -= c * t[r];
    } else {
      // The y score here is ys times its weight of ±1, so l has the same sign and l·v equals ys: a
      // component with nonzero c takes up the whole target, and later ones find nothing left.
      std::vector<double> v = ys;
      for (double& e : v) e *= y_weight;
      double l = dot(ys, v);
      const double vv = dot(v, v);
      if (vv > kEps) l /= vv;
      for (std::size_t r = 0; r < n; ++r) ys[r] -= l * v[r];
    }
    // Overwritten by each component, so the model reports the count of the last one.
    model.n_iter = iter;
  }

  // Rotations R = W (PᵀW)⁻¹: the scores of later components are defined on deflated
  // inputs, and R reproduces them from the undeflated ones.
  core::Matrix ptw(k, k);
  for (std::size_t a = 0; a < k; ++a)
    for (std::size_t b = 0; b < k; ++b)
      for (std::size_t q = 0; q < d; ++q)
        ptw(a, b) += model.x_loadings(q, a) * model.x_weights(q, b);
  // A pseudo-inverse is used because a component that found no direction leaves a zero row and
  // column in PᵀW, which has no ordinary inverse.
  auto inverse = linalg::pinv_relative(ptw);
  if (!inverse) return unexpected(inverse.error());
  model.x_rotations = core::Matrix(d, k);
  for (std::size_t q = 0; q < d; ++q)
    for (std::size_t b = 0; b < k; ++b)
      for (std::size_t a = 0; a < k; ++a)
        model.x_rotations(q, b) += model.x_weights(q, a) * (*inverse)(a, b);
  return model;
}

Result<std::vector<double>, MlError> PlsModel::predict(core::MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  const std::size_t d = x_weights.rows(), k = x_weights.cols();
  if (x.cols != d) {
    return unexpected(
        MlError::shape_mismatch(fmt::format("{} features", d), fmt::format("{} features", x.cols)));
  }
  // Fold the rotations and target loadings into one coefficient per column.
  std::vector<double> coef(d, 0.0);
  // The coefficients act on standardised columns, which is why the loop below applies x_mean and
  // x_std first and puts y_std and y_mean back last. In the example y = 2x, the rotation 1 and
  // loading 2 give a coefficient of 2, so x = 3 predicts 6.
  for (std::size_t q = 0; q < d; ++q)
    for (std::size_t j = 0; j < k; ++j) coef[q] += x_rotations(q, j) * y_loadings[j];
  std::vector<double> out(x.rows);
  for (std::size_t i = 0; i < x.rows; ++i) {
    double v = 0.0;
    for (std::size_t q = 0; q < d; ++q) v += (x(i, q) - x_mean[q]) / x_std[q] * coef[q];
    out[i] = y_mean + y_std * v;
  }
  return out;
}

Result<std::unique_ptr<core::FittedModel>, MlError> fit_pls_regression_estimator(
    const PlsConfig& config, core::MatrixView x, core::VectorView y, const core::FitOptions&) {
  // The settings are filled by position; the last two flags are normalize_scores and
  // canonical_deflation, and swapping them would still compile.
  return boxed(fit_nipals(
      x, y, {config.n_components, config.max_iter, config.tol, config.scale, false, false}));
}

Result<std::unique_ptr<core::FittedModel>, MlError> fit_pls_canonical_estimator(
    const PlsConfig& config, core::MatrixView x, core::VectorView y, const core::FitOptions&) {
  return boxed(fit_nipals(
      x, y, {config.n_components, config.max_iter, config.tol, config.scale, false, true}));
}

Result<std::unique_ptr<core::FittedModel>, MlError> fit_cca_estimator(const CcaConfig& config,
                                                                      core::MatrixView x,
                                                                      core::VectorView y,
                                                                      const core::FitOptions&) {
  // Scaling is fixed on here, whereas the two functions above take it from their config.
  return boxed(
      fit_nipals(x, y, {config.n_components, config.max_iter, config.tol, true, true, true}));
}

// The unnamed tag argument carries no data; its type selects the overload.
Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(
    PLSRegressionType, const PLSRegressionType::Config& config, core::MatrixView x,
    core::VectorView y, const core::FitOptions& options) {
  return fit_pls_regression_estimator(config, x, y, options);
}

Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(PLSCanonicalType,
                                                             const PLSCanonicalType::Config& config,
                                                             core::MatrixView x, core::VectorView y,
                                                             const core::FitOptions& options) {
  return fit_pls_canonical_estimator(config, x, y, options);
}

Result<std::unique_ptr<core::FittedModel>, MlError> misc_fit(CCAType, const CCAType::Config& config,
                                                             core::MatrixView x, core::VectorView y,
                                                             const core::FitOptions& options) {
  return fit_cca_estimator(config, x, y, options);
}

}  // namespace verided::ml::misc
