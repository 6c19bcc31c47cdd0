#include "ml/decomposition/nmf.hpp"

#include <cmath>
#include <limits>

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

constexpr double kEps = 1e-15;

void update_w(RowMajor& w, const RowMajor& x, const RowMajor& h) {
  const RowMajor numerator = x * h.transpose();
  const RowMajor denominator = ((w * h) * h.transpose()).array() + kEps;
  w = w.cwiseProduct(numerator.cwiseQuotient(denominator));
}

void update_h(RowMajor& h, const RowMajor& x, const RowMajor& w) {
  const RowMajor numerator = w.transpose() * x;
  const RowMajor denominator = ((w.transpose() * w) * h).array() + kEps;
  h = h.cwiseProduct(numerator.cwiseQuotient(denominator));
}

Result<void, MlError> nndsvd_start(const RowMajor& x, std::size_t k, RowMajor& w, RowMajor& h) {
  auto svd = linalg::svd(internal::view_of(x));
  if (!svd) return unexpected(svd.error());
  const auto n = x.rows(), m = x.cols();
  w = RowMajor::Zero(n, static_cast<Eigen::Index>(k));
  h = RowMajor::Zero(static_cast<Eigen::Index>(k), m);
  const RowMajor u = internal::map_of(svd->u), vt = internal::map_of(svd->vt);
  if (!svd->s.empty()) {
    const double root = std::sqrt(svd->s[0]);
    w.col(0) = root * u.col(0).cwiseAbs();
    h.row(0) = root * vt.row(0).cwiseAbs();
  }
  const std::size_t pairs = std::min(svd->s.size(), k);
  for (std::size_t j = 1; j < pairs; ++j) {
    const auto jj = static_cast<Eigen::Index>(j);
    const Eigen::VectorXd xs = u.col(jj);
    const Eigen::RowVectorXd ys = vt.row(jj);
    const Eigen::VectorXd xp = xs.cwiseMax(0.0), xn = (-xs).cwiseMax(0.0);
    const Eigen::RowVectorXd yp = ys.cwiseMax(0.0), yn = (-ys).cwiseMax(0.0);
    const double mp = xp.norm() * yp.norm(), mn = xn.norm() * yn.norm();
    const bool positive = mp >= mn;
    const Eigen::VectorXd& a = positive ? xp : xn;
    const Eigen::RowVectorXd& b = positive ? yp : yn;
    const double lambda = std::sqrt(positive ? mp : mn) * std::sqrt(svd->s[j]);
    const double a2 = a.squaredNorm(), b2 = b.squaredNorm();
    w.col(jj) = (a2 > 0.0 ? lambda / std::sqrt(a2) : 0.0) * a;
    h.row(jj) = (b2 > 0.0 ? lambda / std::sqrt(b2) : 0.0) * b;
  }
  w = w.unaryExpr([](double v) { return v <= 0.0 ? 1e-10 : v; });
  h = h.unaryExpr([](double v) { return v <= 0.0 ? 1e-10 : v; });
  return {};
}

}  // namespace

Result<FittedNMF, MlError> NMF::fit(MatrixView x_view) const {
  if (auto finite = core::check_finite(x_view); !finite) return unexpected(finite.error());
  if (auto sign = core::check_non_negative(x_view, "NMF input"); !sign)
    return unexpected(sign.error());
  if (n_components == 0)
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  const std::size_t limit = std::min(x_view.rows, x_view.cols);
  if (n_components > limit) {
    return unexpected(MlError::invalid_parameter(
        "n_components",
        fmt::format("must be <= min(n_samples, n_features) = {}, got {}", limit, n_components)));
  }
  auto rng = core::make_rng(random_state);
  RowMajor x = internal::to_row_major(x_view);
  // The updates' guards (1e-15 in each denominator, 1e-10 for the start's zeros) are
  // absolute; they act on the data divided by its largest entry, so rows of 1e-20 are not
  // drowned by them and W·H follows the rows' scale.
  const double unit = internal::unit_of(x);
  x /= unit;
  const auto n = x.rows(), m = x.cols(), k = static_cast<Eigen::Index>(n_components);
  RowMajor w(n, k), h(k, m);
  if (init == NmfInit::Random) {
    const double avg = std::sqrt(x.sum() / static_cast<double>(n * m)) /
                       std::sqrt(static_cast<double>(n_components));
    for (Eigen::Index i = 0; i < w.size(); ++i)
      w.data()[i] = avg * core::draws::uniform_f64(rng) + 1e-10;
    for (Eigen::Index i = 0; i < h.size(); ++i)
      h.data()[i] = avg * core::draws::uniform_f64(rng) + 1e-10;
  } else if (auto start = nndsvd_start(x, n_components, w, h); !start) {
    return unexpected(start.error());
  }
  FittedNMF fitted;
  fitted.reconstruction_err = std::numeric_limits<double>::infinity();
  double previous = std::numeric_limits<double>::infinity();
  while (fitted.n_iter < max_iter) {
    if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(fitted.n_iter));
    update_h(h, x, w);
    update_w(w, x, h);
    const double err = (x - w * h).norm();
    fitted.reconstruction_err = err * unit;
    ++fitted.n_iter;
    // After the first iteration the change is inf / inf, NaN: that iteration never stops.
    const double relative = std::abs(previous - err) / (previous + 1e-15);
    if (tol > relative) break;
    previous = err;
  }
  // X ≈ (√unit·W)·(√unit·H): each factor carries half of the rows' scale, as a start from
  // the data's own singular vectors gives them.
  const double half = std::sqrt(unit);
  fitted.components = internal::to_matrix(h * half);
  fitted.w = internal::to_matrix(w * half);
  fitted.n_features = x_view.cols;
  fitted.n_components = n_components;
  return fitted;
}

Result<Matrix, MlError> NMF::transform(const FittedNMF& fitted, MatrixView x_view) {
  if (auto sign = core::check_non_negative(x_view, "NMF transform input"); !sign) {
    return unexpected(sign.error());
  }
  if (auto shape = internal::check_features(fitted.n_features, x_view.cols); !shape) {
    return unexpected(shape.error());
  }
  // W solves x ≈ W·H, and so x / a ≈ (W·b / a)·(H / b) for any a and b: the codes are solved
  // with the rows and the components each in their own unit, where the updates' absolute
  // guards are small whatever the size of either (rows of 1e-40 against components of 1e-20
  // would otherwise give codes of 1e-20, below the guards, and every code would vanish).
  RowMajor h = internal::map_of(fitted.components);
  const double h_unit = internal::unit_of(h);
  h /= h_unit;
  RowMajor x = internal::to_row_major(x_view);
  const double x_unit = internal::unit_of(x);
  x /= x_unit;
  const double cells = static_cast<double>(x.rows()) * static_cast<double>(x.cols());
  const double start = std::max(std::sqrt(x.sum() / cells), 1e-15) /
                       std::sqrt(static_cast<double>(fitted.n_components));
  RowMajor w = RowMajor::Constant(x.rows(), h.rows(), start);
  for (int i = 0; i < 100; ++i) update_w(w, x, h);
  return internal::to_matrix(w * (x_unit / h_unit));
}

ParamMap NMF::params() const {
  using verided::core::saturating_narrow;
  return {{"max_iter", saturating_narrow<std::int64_t>(max_iter)},
          {"n_components", saturating_narrow<std::int64_t>(n_components)},
          {"tol", tol}};
}

}  // namespace verided::ml::decomposition
