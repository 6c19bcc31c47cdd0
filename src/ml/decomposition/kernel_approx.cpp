/*
 * Turns rows into features whose plain inner products stand in for kernel values. For both models,
 * fit checks the input and returns a self-contained record, and transform reads only that record
 * and the new rows, so fit must come first and the record must stay unchanged between calls. The
 * random Fourier map needs one matrix product and a cosine; the landmark map evaluates the kernel
 * against its stored rows and multiplies by a matrix built from an SVD at fit time.
 */
#include "ml/decomposition/kernel_approx.hpp"

#include <cmath>
#include <numeric>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/internal/dense.hpp"
#include "ml/decomposition/internal/params.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linalg/kernels.hpp"

namespace verided::ml::decomposition {

namespace {

using internal::RowMajor;

constexpr double kTwoPi = 6.283185307179586;

// Fit and transform both come through here with the same stored settings; the normalisation only
// matches kernel values computed with the gamma, degree and coef0 it was built from.
Matrix nystroem_kernel(MatrixView a, MatrixView b, const NystroemSettings& kernel) {
  switch (kernel.kernel) {
    case NystroemKernel::Rbf: return *linalg::rbf_kernel(a, b, kernel.gamma);
    case NystroemKernel::Polynomial:
      return linalg::polynomial_kernel(a, b, kernel.degree, kernel.gamma, kernel.coef0);
    case NystroemKernel::Linear: break;
  }
  return internal::to_matrix(internal::to_row_major(a) * internal::to_row_major(b).transpose());
}

}  // namespace

Result<FittedRBFSampler, MlError> RBFSampler::fit(MatrixView x) const {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (n_components == 0)
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  if (gamma <= 0.0) return unexpected(MlError::invalid_parameter("gamma", "must be > 0"));
  auto rng = core::make_rng(random_state);
  FittedRBFSampler fitted;
  fitted.weights = Matrix(n_components, x.cols);
  const double scale = std::sqrt(2.0 * gamma);
  // With weights of variance 2·gamma, the mean of cos(w·d) over the draws is exp(-gamma·‖d‖²), the
  // RBF kernel itself. Weights and offsets share one generator, so swapping the two loops would
  // change the result for a given seed.
  for (double& w : fitted.weights.values()) w = scale * core::draws::standard_normal(rng);
  fitted.offsets.resize(n_components);
  for (double& b : fitted.offsets) b = kTwoPi * core::draws::uniform_f64(rng);
  fitted.n_features = x.cols;
  fitted.n_components = n_components;
  return fitted;
}

Result<Matrix, MlError> RBFSampler::transform(const FittedRBFSampler& fitted, MatrixView x) {
  if (auto shape = internal::check_features(fitted.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  RowMajor projected = internal::to_row_major(x) * internal::map_of(fitted.weights).transpose();
  // Over a uniform phase, 2·cos(a + b)·cos(a' + b) averages to cos(a − a'); the factor splits that
  // 2 and the division by the component count between the two rows being multiplied. 100
  // components give about 0.141.
  const double scale = std::sqrt(2.0 / static_cast<double>(fitted.n_components));
  for (Eigen::Index i = 0; i < projected.rows(); ++i) {
    for (Eigen::Index j = 0; j < projected.cols(); ++j) {
      projected(i, j) =
          scale * std::cos(projected(i, j) + fitted.offsets[static_cast<std::size_t>(j)]);
    }
  }
  return internal::to_matrix(projected);
}

Result<std::pair<FittedRBFSampler, DataSet>, MlError> RBFSampler::fit_transform_dataset(
    const RBFSampler& config, const DataSet& data) {
  return internal::fit_transform_dataset<RBFSampler>(config, data);
}

ParamMap RBFSampler::params() const {
  return {{"gamma", gamma},
          {"n_components", verided::core::saturating_narrow<std::int64_t>(n_components)}};
}

Result<RBFSampler, MlError> RBFSampler::with_params(const ParamMap& map) const {
  RBFSampler out = *this;
  if (auto r = core::read_param(map, "gamma", out.gamma); !r) return unexpected(r.error());
  if (auto r = internal::read_count(map, "n_components", out.n_components); !r) {
    return unexpected(r.error());
  }
  return out;
}

Result<FittedNystroem, MlError> Nystroem::fit(MatrixView x) const {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (n_components == 0)
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  auto rng = core::make_rng(random_state);
  // The output width follows m rather than the requested count: 30 rows with n_components 100 give
  // 30 landmarks and 30 features.
  const std::size_t m = std::min(x.rows, n_components);
  std::vector<std::size_t> order(x.rows);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Taking a prefix of the shuffled indices samples without replacement, so no row index is picked
  // twice.
  core::draws::shuffle(rng, order);

  FittedNystroem fitted;
  fitted.basis = Matrix(m, x.cols);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) fitted.basis(i, j) = x(order[i], j);
  }
  // The default gamma is resolved once and stored, so transform need not derive it again: 4
  // columns give 0.25. The max keeps the division defined for zero columns.
  fitted.kernel = {kernel,
                   gamma.value_or(1.0 / static_cast<double>(std::max<std::size_t>(x.cols, 1))),
                   degree, coef0};
  const Matrix landmark_kernel = nystroem_kernel(fitted.basis, fitted.basis, fitted.kernel);
  auto svd = linalg::svd(landmark_kernel);
  if (!svd) return unexpected(svd.error());
  fitted.normalization = std::move(svd->u);
  for (std::size_t i = 0; i < svd->s.size(); ++i) {
    // Repeated or nearly dependent landmarks give singular values near zero, and 1e-14 would
    // multiply rounding noise by 1e7, so such directions become zero columns; s = 4 scales its
    // column by 0.5.
    const double d = svd->s[i] > 1e-12 ? 1.0 / std::sqrt(svd->s[i]) : 0.0;
    for (std::size_t r = 0; r < m; ++r) fitted.normalization(r, i) *= d;
  }
  fitted.n_features = x.cols;
  fitted.n_components = m;
  return fitted;
}

Result<Matrix, MlError> Nystroem::transform(const FittedNystroem& fitted, MatrixView x) {
  if (auto shape = internal::check_features(fitted.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  const Matrix kx = nystroem_kernel(x, fitted.basis, fitted.kernel);
  return internal::to_matrix(internal::map_of(kx) * internal::map_of(fitted.normalization));
}

Result<std::pair<FittedNystroem, DataSet>, MlError> Nystroem::fit_transform_dataset(
    const Nystroem& config, const DataSet& data) {
  return internal::fit_transform_dataset<Nystroem>(config, data);
}

ParamMap Nystroem::params() const {
  ParamMap map{{"n_components", verided::core::saturating_narrow<std::int64_t>(n_components)}};
  if (gamma) map.emplace("gamma", *gamma);
  return map;
}

Result<Nystroem, MlError> Nystroem::with_params(const ParamMap& map) const {
  // Starting from a copy keeps the kernel, degree, coef0 and seed, which the map does not carry,
  // and a failed read leaves the receiver untouched.
  Nystroem out = *this;
  if (auto r = core::read_param(map, "gamma", out.gamma); !r) return unexpected(r.error());
  if (auto r = internal::read_count(map, "n_components", out.n_components); !r) {
    return unexpected(r.error());
  }
  return out;
}

}  // namespace verided::ml::decomposition
