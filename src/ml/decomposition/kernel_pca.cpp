#include "ml/decomposition/kernel_pca.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "ml/core/centring.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/fitted_finite.hpp"
#include "ml/decomposition/internal/dense.hpp"
#include "ml/linalg/symmetric_eigen.hpp"

namespace verided::ml::decomposition {

namespace {

using internal::RowMajor;

KernelPcaSettings resolved(const KernelPCA& config, std::size_t n_features) {
  KernelPcaSettings out{config.kernel, config.gamma, config.degree, config.coef0};
  const bool scaled = config.kernel == KernelPcaKernel::Rbf ||
                      config.kernel == KernelPcaKernel::Poly ||
                      config.kernel == KernelPcaKernel::Sigmoid;
  if (scaled && config.gamma <= 0.0) out.gamma = 1.0 / static_cast<double>(n_features);
  return out;
}

// Each row over its norm (Eigen's norm rescales, so it neither underflows nor overflows);
// a zero row stays zero.
RowMajor unit_rows(const RowMajor& rows) {
  RowMajor out = rows;
  for (Eigen::Index i = 0; i < out.rows(); ++i) {
    const double norm = out.row(i).stableNorm();
    if (norm > 0.0) out.row(i) /= norm;
  }
  return out;
}

// An axis carries variance when its eigenvalue is above rounding of the largest one: the
// test is relative, as a linear kernel of rows of 1e-20 has eigenvalues of 1e-40.
bool kept_axis(double lambda, const std::vector<double>& lambdas) {
  double top = 0.0;
  for (double l : lambdas) top = std::max(top, l);
  return lambda > 1e-15 * top && lambda > 0.0;
}

}  // namespace

namespace kernel_pca {

Matrix kernel_matrix(MatrixView a_view, MatrixView b_view, const KernelPcaSettings& kernel) {
  const RowMajor a = internal::to_row_major(a_view), b = internal::to_row_major(b_view);
  RowMajor k(a.rows(), b.rows());
  switch (kernel.kernel) {
    case KernelPcaKernel::Linear:
    case KernelPcaKernel::Poly:
    case KernelPcaKernel::Sigmoid: {
      k.noalias() = a * b.transpose();
      if (kernel.kernel == KernelPcaKernel::Poly) {
        const double degree = static_cast<double>(kernel.degree);
        k = k.unaryExpr(
            [&](double v) { return std::pow(kernel.gamma * v + kernel.coef0, degree); });
      } else if (kernel.kernel == KernelPcaKernel::Sigmoid) {
        k = k.unaryExpr([&](double v) { return std::tanh(kernel.gamma * v + kernel.coef0); });
      }
      break;
    }
    case KernelPcaKernel::Rbf:
      for (Eigen::Index i = 0; i < a.rows(); ++i) {
        for (Eigen::Index j = 0; j < b.rows(); ++j) {
          k(i, j) = std::exp(-kernel.gamma * (a.row(i) - b.row(j)).squaredNorm());
        }
      }
      break;
    case KernelPcaKernel::Cosine: {
      // Each row is normalised before the product: the angle does not depend on the rows'
      // size, and rows of 1e-20 or 1e154 would underflow or overflow ‖x‖·‖y‖.
      const RowMajor ua = unit_rows(a), ub = unit_rows(b);
      k.noalias() = ua * ub.transpose();
      break;
    }
  }
  return internal::to_matrix(k);
}

std::optional<KernelPcaKernel> kernel_from_name(std::string_view name) {
  if (name == "rbf") return KernelPcaKernel::Rbf;
  if (name == "linear") return KernelPcaKernel::Linear;
  if (name == "poly") return KernelPcaKernel::Poly;
  if (name == "sigmoid") return KernelPcaKernel::Sigmoid;
  if (name == "cosine") return KernelPcaKernel::Cosine;
  return std::nullopt;
}

}  // namespace kernel_pca

namespace {

// A linear kernel, once centred in feature space, and an RBF kernel do not move with a shift
// of the rows: they are taken on rows less their column centres, where products of rows
// shifted by 1e8 (timestamps) keep the digits that x·x' of the raw rows cancels away. The
// other kernels are taken on the rows as given (`centres` left empty).
Matrix rows_for_kernel(MatrixView x, const KernelPcaSettings& kernel, std::vector<double>& centres) {
  if (kernel.kernel != KernelPcaKernel::Linear && kernel.kernel != KernelPcaKernel::Rbf) {
    return Matrix::copy_of(x);
  }
  centres = core::column_centres(x);
  return core::centred_rows(x, centres);
}

}  // namespace

Result<FittedKernelPCA, MlError> KernelPCA::fit(MatrixView x) const {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (x.rows < 2)
    return unexpected(MlError::invalid_input("KernelPCA requires at least 2 samples"));
  if (n_components > x.rows) {
    return unexpected(MlError::invalid_parameter(
        "n_components", fmt::format("must be <= n_samples ({}), got {}", x.rows, n_components)));
  }
  FittedKernelPCA fitted;
  fitted.kernel = resolved(*this, x.cols);
  fitted.x_fit = rows_for_kernel(x, fitted.kernel, fitted.centres);
  const Matrix kernel = kernel_pca::kernel_matrix(fitted.x_fit, fitted.x_fit, fitted.kernel);
  // A linear or polynomial kernel of rows of 1e154 overflows: no eigenvectors to take.
  if (auto finite = core::check_fitted_finite({{"kernel matrix", kernel.values()}}); !finite) {
    return unexpected(finite.error());
  }
  RowMajor centred = internal::map_of(kernel);
  const Eigen::VectorXd row_means = centred.rowwise().mean();
  const Eigen::RowVectorXd col_means = centred.colwise().mean();
  const double all_mean = row_means.mean();
  centred.colwise() -= row_means;
  centred.rowwise() -= col_means;
  centred.array() += all_mean;

  // The centred kernel is symmetric: its eigenvalues keep their signs, so an indefinite
  // kernel's negative directions sort last instead of posing as large variances.
  auto eigen = linalg::symmetric_eigen(internal::view_of(centred));
  if (!eigen) return unexpected(eigen.error());
  const std::size_t n = x.rows, k = n_components;
  fitted.alphas = Matrix(n, k);
  fitted.lambdas.assign(k, 0.0);
  for (std::size_t t = 0; t < k; ++t) {
    const double lambda = std::isnan(eigen->values[t]) ? 0.0 : std::max(eigen->values[t], 0.0);
    fitted.lambdas[t] = lambda;
  }
  for (std::size_t t = 0; t < k; ++t) {
    const double lambda = fitted.lambdas[t];
    if (!kept_axis(lambda, fitted.lambdas)) continue;
    // An eigenvector's sign is arbitrary: each is turned so that its entry of largest
    // magnitude (the first among equals) is positive, as the reference turns its own, so
    // the same data gives the same embedding whichever eigen solver ran.
    std::size_t peak = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (std::abs(eigen->vectors(i, t)) > std::abs(eigen->vectors(peak, t))) peak = i;
    }
    const double scale = eigen->vectors(peak, t) < 0.0 ? -std::sqrt(lambda) : std::sqrt(lambda);
    for (std::size_t i = 0; i < n; ++i) fitted.alphas(i, t) = scale * eigen->vectors(i, t);
  }
  fitted.k_fit_row_means.assign(row_means.data(), row_means.data() + row_means.size());
  fitted.k_fit_all_mean = all_mean;
  fitted.n_features = x.cols;
  return fitted;
}

Result<std::pair<FittedKernelPCA, Matrix>, MlError> KernelPCA::fit_transform(MatrixView x) const {
  auto fitted = fit(x);
  if (!fitted) return unexpected(fitted.error());
  Matrix embedding = fitted->alphas;
  return std::pair{std::move(*fitted), std::move(embedding)};
}

Result<Matrix, MlError> KernelPCA::transform(const FittedKernelPCA& fitted, MatrixView x) {
  if (auto shape = internal::check_features(fitted.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  const Matrix rows = fitted.centres.empty() ? Matrix::copy_of(x) : core::centred_rows(x, fitted.centres);
  const Matrix kernel = kernel_pca::kernel_matrix(rows, fitted.x_fit, fitted.kernel);
  RowMajor centred = internal::map_of(kernel);
  const Eigen::VectorXd new_row_means = centred.rowwise().mean();
  centred.rowwise() -= internal::map_of(fitted.k_fit_row_means);
  centred.colwise() -= new_row_means;
  centred.array() += fitted.k_fit_all_mean;
  // alphas_t / λ_t is the unit eigenvector over √λ_t.
  RowMajor projection = internal::map_of(fitted.alphas);
  for (Eigen::Index t = 0; t < projection.cols(); ++t) {
    const double lambda = fitted.lambdas[static_cast<std::size_t>(t)];
    projection.col(t) *= kept_axis(lambda, fitted.lambdas) ? 1.0 / lambda : 0.0;
  }
  return internal::to_matrix(centred * projection);
}

ParamMap KernelPCA::params() const {
  return {{"n_components", verided::core::saturating_narrow<std::int64_t>(n_components)}};
}

}  // namespace verided::ml::decomposition
