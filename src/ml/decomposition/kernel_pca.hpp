// KernelPCA: principal components in the feature space of a kernel. Fit builds the kernel
// matrix of the training rows, centres it in both directions and takes its eigenpairs
// from a symmetric eigensolver; the leading eigenvectors scaled by √λ embed the training
// rows. Transform centres the kernel between new and training rows with the fitted
// statistics and projects it onto the eigenvectors divided by √λ, so transform of the
// training rows gives back the training embedding. The fitted state keeps a copy of the
// training data. Plain values; pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::decomposition {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

enum class KernelPcaKernel : std::uint8_t {
  Linear,   // ⟨x, y⟩
  Rbf,      // exp(−gamma·‖x − y‖²)
  Poly,     // (gamma·⟨x, y⟩ + coef0)^degree, a real power
  Sigmoid,  // tanh(gamma·⟨x, y⟩ + coef0)
  Cosine,   // ⟨x/‖x‖, y/‖y‖⟩, 0 when either norm is 0
};

// A kernel with its settings as one fit resolved them.
struct KernelPcaSettings {
  KernelPcaKernel kernel = KernelPcaKernel::Rbf;
  double gamma = 0.0;
  std::int32_t degree = 3;
  double coef0 = 1.0;
};

struct FittedKernelPCA {
  KernelPcaSettings kernel;             // gamma resolved
  Matrix alphas;                        // n_samples × k: eigenvector t times √λ_t, or zeros
  std::vector<double> lambdas;          // k eigenvalues, largest first, never negative
  Matrix x_fit;                         // copy of the training rows (less `centres`)
  std::vector<double> centres;          // column centres taken off for a shift-free kernel
  std::vector<double> k_fit_row_means;  // row means of the training kernel matrix
  double k_fit_all_mean = 0.0;
  std::size_t n_features = 0;
};

struct KernelPCA {
  std::size_t n_components = 2;
  KernelPcaKernel kernel = KernelPcaKernel::Rbf;
  double gamma = 0.0;  // <= 0: 1 / n_features for Rbf, Poly and Sigmoid
  std::int32_t degree = 3;
  double coef0 = 1.0;

  // check_finite; at least 2 rows ("KernelPCA requires at least 2 samples"); n_components
  // <= n_samples ("must be <= n_samples ({}), got {}"; n_features is not a bound).
  // Eigenvalues are taken in decreasing order; a negative one counts as 0, and an axis whose
  // eigenvalue is at most 1e-15 times the largest kept one has a zero column.
  Result<FittedKernelPCA, MlError> fit(MatrixView x) const;
  // fit, and a copy of its training embedding (alphas).
  Result<std::pair<FittedKernelPCA, Matrix>, MlError> fit_transform(MatrixView x) const;
  // The centred kernel against the training rows times alphas_t / λ_t per axis (zero for
  // the axes fit zeroed), after the "{} features" column-count check.
  static Result<Matrix, MlError> transform(const FittedKernelPCA& fitted, MatrixView x);
  // {"n_components": Int}.
  ParamMap params() const;
};

namespace kernel_pca {

// The a × b matrix of k(A_i, B_j). Linear, Poly and Sigmoid work from the product A·Bᵀ;
// Rbf and Cosine pair by pair. REQUIRES: equal column counts.
Matrix kernel_matrix(MatrixView a, MatrixView b, const KernelPcaSettings& kernel);

// The kernel of a Python name ("rbf", "linear", "poly", "sigmoid", "cosine"), else nothing;
// kUnknownKernel is the refusal's text with the name in the braces.
std::optional<KernelPcaKernel> kernel_from_name(std::string_view name);
inline constexpr std::string_view kUnknownKernel =
    "Unknown kernel: '{}'. Use 'rbf', 'linear', 'poly', 'sigmoid', or 'cosine'.";

}  // namespace kernel_pca

}  // namespace verided::ml::decomposition
