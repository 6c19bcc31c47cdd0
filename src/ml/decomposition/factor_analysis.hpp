// FactorAnalysis: centred data as x = W·z + ε with standard normal factors z and diagonal
// Gaussian noise Ψ, fitted by expectation-maximisation from an SVD start. Only k × k
// matrices are factorised (the determinant lemma and Woodbury identity), by the model's
// own Cholesky. Transform returns the posterior mean of the factors. Plain values; pure
// functions.
#pragma once

#include <cstddef>
#include <optional>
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

struct FittedFactorAnalysis {
  Matrix components;                   // W, n_features × n_components
  std::vector<double> noise_variance;  // Ψ's diagonal, each >= 1e-12 · (largest centred |x|)²
  std::vector<double> mean;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
  std::size_t n_iter = 0;
  double log_likelihood = 0.0;  // of the iteration before the converging one; -inf for none
};

struct FactorAnalysis {
  std::size_t n_components = 2;
  std::size_t max_iter = 1000;
  double tol = 0.01;  // on the change of the log-likelihood
  std::optional<std::vector<double>> noise_variance_init;

  // check_finite; at least 2 rows ("FactorAnalysis requires at least 2 samples"); k <=
  // n_features (0 is accepted); noise_variance_init of n_features values ("expected {}
  // values, got {}"). A non-positive-definite system in an iteration is Numerical "matrix
  // is not positive definite — cannot invert".
  Result<FittedFactorAnalysis, MlError> fit(MatrixView x) const;
  // ((x − mean)·Ψ⁻¹·W)·(I + WᵀΨ⁻¹W)⁻¹, after the "{} features" check.
  static Result<Matrix, MlError> transform(const FittedFactorAnalysis& fitted, MatrixView x);
  // {"max_iter": Int, "n_components": Int, "tol": Float}.
  ParamMap params() const;
};

namespace factor_analysis {
// The lower factor L of A = L·Lᵀ (only A's lower triangle read), or nothing when a pivot is
// not positive.
std::optional<Matrix> cholesky(const Matrix& a);
// A⁻¹ = (L⁻¹)ᵀ·L⁻¹, or Numerical "matrix is not positive definite — cannot invert".
Result<Matrix, MlError> inverse_spd(const Matrix& a);
// −n/2·(p·ln 2π + ln det Σ + trace(Σ⁻¹·S)) for Σ = W·Wᵀ + Ψ, S = Xcᵀ·Xc / n; -inf when
// I + WᵀΨ⁻¹W cannot be inverted.
double log_likelihood(MatrixView centred, const Matrix& w, const std::vector<double>& psi);
}  // namespace factor_analysis

}  // namespace verided::ml::decomposition
