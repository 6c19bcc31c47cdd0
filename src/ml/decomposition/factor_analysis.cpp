/*
 * Fits a factor model, covariance = W·Wᵀ + Ψ with Ψ diagonal, by expectation-maximisation, and
 * maps rows to factor means. fit centres and rescales the rows, starts Ψ from the column variances
 * or a given vector and W from a singular value decomposition, then iterates on the p×p covariance
 * until the log-likelihood settles or max_iter is reached, and converts back to the rows' units.
 * transform computes the factor means from the fitted values. Both invert the k×k matrix of
 * precision_core through cholesky and inverse_spd, whose failure becomes a numerical error or, in
 * the likelihood, minus infinity.
 */
#include "ml/decomposition/factor_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/decomposition/internal/dense.hpp"
#include "ml/linalg/decomposition.hpp"

namespace verided::ml::decomposition {

namespace {

using internal::RowMajor;

Eigen::VectorXd inverse_noise(const std::vector<double>& psi) {
  Eigen::VectorXd out(static_cast<Eigen::Index>(psi.size()));
  for (std::size_t j = 0; j < psi.size(); ++j) {
    out(static_cast<Eigen::Index>(j)) = 1.0 / std::max(psi[j], 1e-30);
  }
  return out;
}

// I + (Wᵀ·Ψ⁻¹)·W.
RowMajor precision_core(const RowMajor& w, const Eigen::VectorXd& psi_inv) {
  // W is p×k, so the result is k×k and no p×p matrix has to be inverted. The identity added below
  // keeps a zero column of W from making it singular.
  const RowMajor scaled = w.transpose() * psi_inv.asDiagonal();
  RowMajor m = scaled * w;
  m += RowMajor::Identity(w.cols(), w.cols());
  return m;
}

MlError not_positive_definite() {
  return MlError::numerical("matrix is not positive definite — cannot invert");
}

}  // namespace

namespace factor_analysis {

std::optional<Matrix> cholesky(const Matrix& a) {
  const std::size_t m = a.rows();
  Matrix l(m, m);
  for (std::size_t i = 0; i < m; ++i) {
    // Row i needs the rows above it finished, and only the lower triangle of the input is read: 4,
    // 2, 5 gives 2, 1, 2, from sqrt(4), 2/2 and sqrt(5 - 1).
    for (std::size_t h = 0; h <= i; ++h) {
      double sum = 0.0;
      for (std::size_t t = 0; t < h; ++t) sum += l(i, t) * l(h, t);
      if (h < i) {
        l(i, h) = (a(i, h) - sum) / l(h, h);
      } else {
        const double d = a(i, i) - sum;
        // Written as a negation so that a NaN is refused as well.
        if (!(d > 0.0)) return std::nullopt;
        l(i, i) = std::sqrt(d);
      }
    }
  }
  return l;
}

Result<Matrix, MlError> inverse_spd(const Matrix& a) {
  auto l = cholesky(a);
  if (!l) return unexpected(not_positive_definite());
  const std::size_t m = a.rows();
  Matrix g(m, m);
  for (std::size_t i = 0; i < m; ++i) {
    // Fills g = L⁻¹ row by row; the inverse is then gᵀ·g. For the rows (4, 2), (2, 5), L holds 2,
    // 1, 2, so g holds 0.5, -0.25, 0.5 and the result is (0.3125, -0.125), (-0.125, 0.25).
    g(i, i) = 1.0 / (*l)(i, i);
    for (std::size_t j = 0; j < i; ++j) {
      double sum = 0.0;
      for (std::size_t t = j; t < i; ++t) sum += (*l)(i, t) * g(t, j);
      g(i, j) = -sum / (*l)(i, i);
    }
  }
  // The product reads the whole of g, and the loops do not write above its diagonal, so this
  // relies on Matrix(m, m) starting at zero.
  const auto gm = internal::map_of(g);
  return internal::to_matrix(gm.transpose() * gm);
}

namespace {

// The log-likelihood from the centred rows' covariance S = Xcᵀ·Xc / n alone: every term the
// rows enter is a trace against S, so an EM iteration costs nothing that grows with n.
double log_likelihood_of_covariance(const RowMajor& covariance, double n, const RowMajor& w,
                                    const std::vector<double>& psi) {
  const auto p = covariance.cols(), k = w.cols();
  const Eigen::VectorXd psi_inv = inverse_noise(psi);
  const Matrix m = internal::to_matrix(precision_core(w, psi_inv));
  double l_psi = 0.0;
  // The same floor as in inverse_noise, so that the determinant and the inverse describe the same
  // Ψ.
  for (double v : psi) l_psi += std::log(std::max(v, 1e-30));
  double l_m = 0.0;
  if (k == 1) {
    l_m = std::log(std::max(m(0, 0), 1e-30));
  } else if (k > 1) {
    // ln|W·Wᵀ + Ψ| is ln|Ψ| + ln|M|, and ln|M| is twice the sum of the logs of L's diagonal. A
    // failed factorisation needs no branch here: inverse_spd below repeats it on the same matrix,
    // and the function then returns minus infinity.
    if (auto l = cholesky(m)) {
      for (std::size_t c = 0; c < l->rows(); ++c)
        l_m += 2.0 * std::log(std::max((*l)(c, c), 1e-30));
    }
  }
  double t1 = 0.0;
  for (Eigen::Index j = 0; j < p; ++j) t1 += psi_inv(j) * covariance(j, j);
  const RowMajor scaled = psi_inv.asDiagonal() * w;
  const RowMajor c = scaled.transpose() * covariance * scaled;
  auto m_inv = inverse_spd(m);
  if (!m_inv) return -std::numeric_limits<double>::infinity();
  // The trace of M⁻¹·C as an element-wise sum, without forming the product; t1 - t2 is the trace
  // of the inverse model covariance times S.
  const double t2 = (internal::map_of(*m_inv).array() * c.transpose().array()).sum();
  return n * -0.5 * (l_psi + l_m + static_cast<double>(p) * 1.8378770664093453 + (t1 - t2));
}

}  // namespace

double log_likelihood(MatrixView centred_view, const Matrix& w_matrix,
                      const std::vector<double>& psi) {
  // The rows must already be centred; no mean is subtracted here.
  const RowMajor xc = internal::to_row_major(centred_view);
  const double n = static_cast<double>(xc.rows());
  const RowMajor covariance = xc.transpose() * xc / n;
  return log_likelihood_of_covariance(covariance, n, internal::map_of(w_matrix), psi);
}

}  // namespace factor_analysis

Result<FittedFactorAnalysis, MlError> FactorAnalysis::fit(MatrixView x) const {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (x.rows < 2)
    return unexpected(MlError::invalid_input("FactorAnalysis requires at least 2 samples"));
  const std::size_t p = x.cols, k = n_components;
  if (k > p) {
    return unexpected(MlError::invalid_parameter(
        "n_components", fmt::format("must be <= n_features ({}), got {}", p, k)));
  }
  RowMajor xc = internal::to_row_major(x);
  FittedFactorAnalysis fitted;
  fitted.mean = internal::column_means(xc);
  xc.rowwise() -= internal::map_of(fitted.mean);
  // The fit's floors (1e-12 on a noise variance, 0.01 on a starting loading) are absolute;
  // they act on the rows divided by their largest value, so that rows of 1e-20 or 1e20 fit
  // as the unscaled ones do.
  const double unit = internal::unit_of(xc), unit_squared = unit * unit;
  xc /= unit;
  const double n = static_cast<double>(x.rows);

  std::vector<double> psi;
  if (noise_variance_init) {
    if (noise_variance_init->size() != p) {
      return unexpected(MlError::invalid_parameter(
          "noise_variance_init",
          fmt::format("expected {} values, got {}", p, noise_variance_init->size())));
    }
    psi = *noise_variance_init;
    // A given variance is in the squared units of the rows, which have just been divided by unit.
    for (double& v : psi) v /= unit_squared;
  } else {
    // Welford's running mean and sum of squares, row by row.
    std::vector<double> running(p, 0.0), squares(p, 0.0);
    for (Eigen::Index i = 0; i < xc.rows(); ++i) {
      for (std::size_t j = 0; j < p; ++j) {
        const double v = xc(i, static_cast<Eigen::Index>(j));
        const double delta = v - running[j];
        running[j] += delta / static_cast<double>(i + 1);
        squares[j] += delta * (v - running[j]);
      }
    }
    psi.resize(p);
    // Divides by n, as the covariance below does. A centred column -1, 1 leaves squares = 2 and a
    // variance of 1.
    for (std::size_t j = 0; j < p; ++j) psi[j] = squares[j] / n;
  }
  for (double& v : psi) v = std::max(v, 1e-12);

  auto svd = linalg::svd(internal::view_of(xc));
  if (!svd) return unexpected(svd.error());
  RowMajor w = RowMajor::Zero(static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(k));
  double psi_mean = 0.0;
  for (double v : psi) psi_mean += v / static_cast<double>(p);
  const std::size_t start = std::min({svd->s.size(), k, svd->vt.rows()});
  for (std::size_t c = 0; c < start; ++c) {
    // s²/n is an eigenvalue of the covariance, and what exceeds the mean noise goes to the
    // loading. An eigenvalue of 2.5 over a mean noise of 0.25 gives a scale of 1.5; the floor
    // holds the scale at 0.1 or more.
    const double lambda = std::pow(svd->s[c] / std::sqrt(n), 2.0);
    const double scale = std::sqrt(std::max(lambda - psi_mean, 0.01));
    for (std::size_t j = 0; j < p; ++j) {
      w(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(c)) = scale * svd->vt(c, j);
    }
  }

  if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(0));
  Eigen::VectorXd column_squares(static_cast<Eigen::Index>(p));
  for (Eigen::Index j = 0; j < static_cast<Eigen::Index>(p); ++j)
    column_squares(j) = xc.col(j).squaredNorm() / n;
  const RowMajor covariance = xc.transpose() * xc / n;
  double previous = -std::numeric_limits<double>::infinity();
  for (std::size_t it = 0; it < max_iter; ++it) {
    if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(it));
    const Eigen::VectorXd psi_inv = inverse_noise(psi);
    auto m_inv = factor_analysis::inverse_spd(internal::to_matrix(precision_core(w, psi_inv)));
    if (!m_inv) return unexpected(m_inv.error());
    const auto m_inv_map = internal::map_of(*m_inv);
    // With E[z] = Xc·B, B = Ψ⁻¹·W·M⁻¹: E[z]ᵀ·E[z] = n·Bᵀ·S·B and Xcᵀ·E[z] = n·S·B.
    const RowMajor projection = (psi_inv.asDiagonal() * w) * m_inv_map;
    const RowMajor s_b = covariance * projection;
    // The sum over rows of the factors' second moments: n posterior covariances M⁻¹ plus the
    // products of the means.
    const RowMajor ezz = n * m_inv_map + n * (projection.transpose() * s_b);
    const RowMajor cross = n * s_b;
    auto ezz_inv = factor_analysis::inverse_spd(internal::to_matrix(ezz));
    if (!ezz_inv) return unexpected(ezz_inv.error());
    const RowMajor w_new = cross * internal::map_of(*ezz_inv);
    const RowMajor b = cross / n;
    for (std::size_t j = 0; j < p; ++j) {
      const auto jj = static_cast<Eigen::Index>(j);
      // The diagonal of S - W_new·(S·B)ᵀ, which needs the new loadings. psi can be overwritten in
      // place because this pass reads the old values through psi_inv.
      psi[j] = std::max(column_squares(jj) - w_new.row(jj).dot(b.row(jj)), 1e-12);
    }
    w = w_new;
    const double ll = factor_analysis::log_likelihood_of_covariance(covariance, n, w, psi);
    fitted.n_iter = it + 1;
    // The first pass has no earlier value to compare with. The comparison is strict, so a tol of 0
    // runs all max_iter passes.
    if (it > 0 && tol > std::abs(ll - previous)) break;
    previous = ll;
  }
  // Back to the rows' units: W scales with them, Ψ with their squares, and the density of
  // rows divided by the unit is unit^p times theirs.
  fitted.components = internal::to_matrix(w * unit);
  for (double& v : psi) v *= unit_squared;
  fitted.noise_variance = std::move(psi);
  fitted.n_features = p;
  fitted.n_components = k;
  // With unit = 10, 100 rows and 3 columns this takes off 300·ln 10, about 690.8.
  fitted.log_likelihood = previous - n * static_cast<double>(p) * std::log(unit);
  return fitted;
}

Result<Matrix, MlError> FactorAnalysis::transform(const FittedFactorAnalysis& fitted,
                                                  MatrixView x) {
  if (auto shape = internal::check_features(fitted.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  // E[z] = (xc·Ψ⁻¹·W)·M⁻¹ does not change when xc and W are divided by c and Ψ by c²; it is
  // taken with c the largest noise deviation, where the floor of inverse_noise is negligible.
  double largest = 0.0;
  for (double v : fitted.noise_variance) largest = std::max(largest, v);
  // Noise variances of 4e-40 and 1e-40 give c = 2e-20 and become 1 and 0.25; undivided, both would
  // be lifted to the 1e-30 floor. Zero or non-finite noise leaves c at 1.
  const double c = largest > 0.0 && std::isfinite(largest) ? std::sqrt(largest) : 1.0;
  RowMajor xc = internal::to_row_major(x);
  xc.rowwise() -= internal::map_of(fitted.mean);
  xc /= c;
  std::vector<double> psi = fitted.noise_variance;
  for (double& v : psi) v /= c * c;
  const Eigen::VectorXd psi_inv = inverse_noise(psi);
  const RowMajor w = internal::map_of(fitted.components) / c;
  auto m_inv = factor_analysis::inverse_spd(internal::to_matrix(precision_core(w, psi_inv)));
  if (!m_inv) return unexpected(m_inv.error());
  return internal::to_matrix(((xc * psi_inv.asDiagonal()) * w) * internal::map_of(*m_inv));
}

ParamMap FactorAnalysis::params() const {
  using verided::core::saturating_narrow;
  // Counts go out as Int and tol as Float, the kinds read_param takes for such fields.
  return {{"max_iter", saturating_narrow<std::int64_t>(max_iter)},
          {"n_components", saturating_narrow<std::int64_t>(n_components)},
          {"tol", tol}};
}

}  // namespace verided::ml::decomposition
