/*
 * Fits and applies an independent component model on dense rows. Fit centres the data, optionally
 * whitens it through an SVD, and hands the result to one of two fixed-point loops, which refine a
 * randomly started unmixing matrix in place and return an iteration count. Both loops share the
 * same non-linearity and the same update; they differ in how they keep rows apart, by joint
 * decorrelation or by projecting out earlier rows. The whitening is then folded into the
 * components, so transform needs only the stored mean and one product.
 */
#include "ml/decomposition/fastica.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/internal/dense.hpp"
#include "ml/linalg/decomposition.hpp"

namespace verided::ml::decomposition {

namespace {

using internal::RowMajor;

// g and g' element by element.
void contrast_of(FastIcaContrast contrast, const RowMajor& u, RowMajor& g, RowMajor& dg) {
  g.resize(u.rows(), u.cols());
  dg.resize(u.rows(), u.cols());
  for (Eigen::Index i = 0; i < u.size(); ++i) {
    const double v = u.data()[i];
    switch (contrast) {
      case FastIcaContrast::LogCosh: {
        const double t = std::tanh(v);
        g.data()[i] = t;
        dg.data()[i] = 1.0 - t * t;
        break;
      }
      case FastIcaContrast::Exp: {
        const double e = std::exp(-v * v / 2.0);
        g.data()[i] = v * e;
        // Product rule on v·exp(−v²/2); the slope is zero at v = ±1 and negative beyond.
        dg.data()[i] = (1.0 - v * v) * e;
        break;
      }
      case FastIcaContrast::Cube:
        g.data()[i] = v * v * v;
        dg.data()[i] = 3.0 * v * v;
        break;
    }
  }
}

// Expects w with decorrelated rows and overwrites it after each full step. Reaching max_iter
// returns that count as a normal result.
Result<std::size_t, MlError> ica_symmetric(const FastICA& config, const RowMajor& xw, RowMajor& w,
                                           std::size_t n_samples) {
  const double n = static_cast<double>(n_samples);
  RowMajor g, dg;
  for (std::size_t k = 0; k < config.max_iter;) {
    if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(k));
    const RowMajor y = w * xw.transpose();
    contrast_of(config.contrast, y, g, dg);
    RowMajor a = (g * xw) / n;
    // Row i of the update is E[g(y)·x] − E[g'(y)]·w_i, with w still holding the previous iterate.
    for (Eigen::Index i = 0; i < a.rows(); ++i) a.row(i) -= dg.row(i).mean() * w.row(i);
    // The rows were updated independently and could drift to the same direction; decorrelating
    // them together keeps them distinct without favouring any row.
    auto w1 = fastica::symmetric_decorrelation(internal::to_matrix(a));
    if (!w1) return unexpected(w1.error());
    const RowMajor next = internal::map_of(*w1);
    const RowMajor overlap = next * w.transpose();
    double lim = 0.0;
    for (Eigen::Index i = 0; i < overlap.rows(); ++i) {
      // The diagonal holds each new row's dot product with its old self. The inner abs ignores a
      // sign flip, which describes the same component: both 0.99995 and −0.99995 give 5e-5, under
      // the default tol of 1e-4.
      const double d = std::abs(std::abs(overlap(i, i)) - 1.0);
      if (!std::isnan(d)) lim = std::max(lim, d);
    }
    w = next;
    ++k;
    if (lim < config.tol) return k;
  }
  return config.max_iter;
}

// Finds one row at a time, with rows before j already final, so errors in early rows carry into
// later ones.
Result<std::size_t, MlError> ica_deflation(const FastICA& config, const RowMajor& xw, RowMajor& w,
                                           std::size_t n_samples) {
  const double n = static_cast<double>(n_samples);
  std::size_t n_iter = 0;
  RowMajor g, dg;
  for (Eigen::Index j = 0; j < w.rows(); ++j) {
    Eigen::RowVectorXd current = w.row(j);
    for (std::size_t t = 1; t <= config.max_iter; ++t) {
      if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(n_iter));
      const RowMajor y = xw * current.transpose();
      contrast_of(config.contrast, y, g, dg);
      Eigen::RowVectorXd next = (xw.transpose() * g).transpose() / n - (dg.sum() / n) * current;
      // Gram-Schmidt against the finished rows, each projection taken from the already reduced
      // vector. It must precede the normalisation, which would otherwise leave a row shorter than
      // one.
      for (Eigen::Index k = 0; k < j; ++k) next -= next.dot(w.row(k)) * w.row(k);
      const double norm = next.norm();
      // Almost nothing is left after the projections, so dividing would only amplify rounding. The
      // row keeps its last value and n_iter is not raised.
      if (norm < 1e-15) break;
      next /= norm;
      const double lim = std::abs(std::abs(next.dot(current)) - 1.0);
      current = next;
      if (lim < config.tol) {
        // The count is the slowest row's, not a sum: rows that take 12, 40 and 7 steps report 40.
        n_iter = std::max(n_iter, t);
        break;
      }
      if (t == config.max_iter) n_iter = config.max_iter;
    }
    w.row(j) = current;
  }
  return n_iter;
}

}  // namespace

namespace fastica {
Result<Matrix, MlError> symmetric_decorrelation(const Matrix& m) {
  const auto mm = internal::map_of(m);
  // This product is symmetric and positive semi-definite, so its left singular vectors are also
  // its eigenvectors and u alone builds the inverse root. For M = diag(2, 0.5) it is diag(4,
  // 0.25), the root is diag(0.5, 2) and the result is the identity.
  const RowMajor c = mm * mm.transpose();
  auto svd = linalg::svd(internal::view_of(c));
  if (!svd) return unexpected(svd.error());
  const RowMajor u = internal::map_of(svd->u);
  Eigen::VectorXd d(static_cast<Eigen::Index>(svd->s.size()));
  for (std::size_t i = 0; i < svd->s.size(); ++i) {
    // These are squares of M's singular values, so the cutoff of 1e-15 drops directions below
    // about 3e-8 in M itself.
    d(static_cast<Eigen::Index>(i)) =
        std::abs(svd->s[i]) > 1e-15 ? 1.0 / std::sqrt(svd->s[i]) : 0.0;
  }
  const RowMajor root = (u * d.asDiagonal()) * u.transpose();
  return internal::to_matrix(root * mm);
}
}  // namespace fastica

Result<FittedFastICA, MlError> FastICA::fit(MatrixView x) const {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (x.rows < 2) return unexpected(MlError::invalid_input("FastICA requires at least 2 samples"));
  const std::size_t n = n_components.value_or(x.cols);
  if (n > x.cols) {
    return unexpected(MlError::invalid_parameter(
        "n_components", fmt::format("must be <= n_features ({}), got {}", x.cols, n)));
  }
  RowMajor centred = internal::to_row_major(x);
  FittedFastICA fitted;
  fitted.mean = internal::column_means(centred);
  centred.rowwise() -= internal::map_of(fitted.mean);

  RowMajor xw;
  if (whiten) {
    auto svd = linalg::svd(internal::view_of(centred));
    if (!svd) return unexpected(svd.error());
    const std::size_t n_w = std::min(n, svd->s.size());
    Matrix k(n_w, x.cols);
    // Scaling by root / s gives each whitened column a sum of squares of rows − 1, hence unit
    // sample variance. With 101 rows and a singular value of 5 the scale is 10 / 5 = 2.
    const double root = std::sqrt(static_cast<double>(x.rows - 1));
    // The floor under a singular value only keeps a zero one from dividing: it is relative
    // to the largest, below rounding (1e-17 of it), as rows of 1e-20 have singular values of
    // 1e-17, which an absolute 1e-15 would flatten into one.
    const double largest = svd->s.empty() ? 0.0 : svd->s[0];
    const double floor = largest > 0.0 ? 1e-17 * largest : 1e-15;
    for (std::size_t i = 0; i < n_w; ++i) {
      const double scale = root / std::max(svd->s[i], floor);
      for (std::size_t j = 0; j < x.cols; ++j) k(i, j) = svd->vt(i, j) * scale;
    }
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
    // Has to run before k is moved into the fitted model.
    xw = centred * internal::map_of(k).transpose();
    fitted.whitening = std::move(k);
  } else {
    if (n != x.cols) {
      return unexpected(
          MlError::invalid_parameter("n_components", "must equal n_features when whiten=false"));
    }
    xw = centred;
  }
  auto rng = core::make_rng(random_state);
  // One row per requested component, but as many columns as xw, which can be fewer than n when the
  // SVD yields fewer singular values.
  RowMajor w(static_cast<Eigen::Index>(n), xw.cols());
  for (Eigen::Index i = 0; i < w.size(); ++i) w.data()[i] = core::draws::standard_normal(rng);

  if (approach == FastIcaApproach::Symmetric) {
    // The symmetric loop compares new rows with old ones by dot product, so the random start must
    // be decorrelated first; the deflation loop normalises its rows itself.
    auto start = fastica::symmetric_decorrelation(internal::to_matrix(w));
    if (!start) return unexpected(start.error());
    w = internal::map_of(*start);
    auto iterations = ica_symmetric(*this, xw, w, x.rows);
    if (!iterations) return unexpected(iterations.error());
    fitted.n_iter = *iterations;
  } else {
    auto iterations = ica_deflation(*this, xw, w, x.rows);
    if (!iterations) return unexpected(iterations.error());
    fitted.n_iter = *iterations;
  }
  // Since the sources are W·(K·(x − mean)), storing W·K lets transform skip a separate whitening
  // step.
  fitted.components = fitted.whitening
                          ? internal::to_matrix(w * internal::map_of(*fitted.whitening))
                          : internal::to_matrix(w);
  // A pseudo-inverse, because components is not square when n < n_features.
  auto mixing = linalg::pinv(fitted.components);
  if (!mixing) return unexpected(mixing.error());
  fitted.mixing = std::move(*mixing);
  fitted.n_features = x.cols;
  return fitted;
}

Result<Matrix, MlError> FastICA::transform(const FittedFastICA& fitted, MatrixView x) {
  if (auto shape = internal::check_features(fitted.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  RowMajor centred = internal::to_row_major(x);
  // Subtracts the mean learned in fit, not that of the new rows, so a row maps to the same output
  // whatever batch it arrives in.
  centred.rowwise() -= internal::map_of(fitted.mean);
  return internal::to_matrix(centred * internal::map_of(fitted.components).transpose());
}

ParamMap FastICA::params() const {
  using verided::core::saturating_narrow;
  // The approach, contrast, whitening flag and random state are not reported, so this map alone
  // cannot rebuild the configuration.
  ParamMap map{{"max_iter", saturating_narrow<std::int64_t>(max_iter)}, {"tol", tol}};
  if (n_components) map.emplace("n_components", saturating_narrow<std::int64_t>(*n_components));
  return map;
}

}  // namespace verided::ml::decomposition
