// Gaussian mixtures fitted by expectation-maximisation with full, tied, diagonal or
// spherical covariances, and the assignment of rows to their most probable component. Not
// an Estimator (it is unsupervised and has no registry entry): the bindings call these
// operations directly. Each EM run starts from one k-means partition of the rows (the only
// step that may use the data-parallel pool); a fitted model is immutable.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::misc {

enum class CovarianceType : std::uint8_t { Full = 0, Tied = 1, Diag = 2, Spherical = 3 };

struct GaussianMixtureConfig {
  std::optional<std::uint64_t> random_state;
  std::uint64_t n_components = 3;
  std::uint64_t max_iter = 100;
  double tol = 0.001;
  double reg_covar = 1e-6;
  std::uint64_t n_init = 1;
  CovarianceType covariance_type = CovarianceType::Full;

  // "n_components", "max_iter" (Int) and "tol" (Float).
  core::ParamMap params() const;
};

struct FittedGaussianMixture {
  std::optional<std::vector<core::Matrix>> full_covariances;  // Full: K of D × D
  std::vector<double> weights;                                // K
  core::Matrix means;                                         // K × D
  std::optional<core::Matrix> variances;        // Diag, Spherical: K × D (spherical rows constant)
  std::optional<core::Matrix> tied_covariance;  // Tied: D × D
  std::size_t n_features = 0;
  std::size_t n_components = 0;
  double lower_bound = 0.0;  // final mean log-likelihood; -inf when no iteration ran
  std::uint64_t n_iter = 0;
  bool converged = false;
  CovarianceType covariance_type = CovarianceType::Full;

  // N × K responsibilities, each row summing to 1.
  Result<core::Matrix, core::MlError> predict_proba(core::MatrixView x) const;
  // The component of greatest responsibility; ties go to the later component.
  Result<std::vector<double>, core::MlError> predict(core::MatrixView x) const;
};

// Refuses non-finite x, n_components 0 ("must be >= 1") or above the row count ("must be <=
// n_samples ({}), got {}"), and n_init 0 (InvalidInput "GMM fitting produced no results").
Result<FittedGaussianMixture, core::MlError> fit_gaussian_mixture(
    const GaussianMixtureConfig& config, core::MatrixView x);

}  // namespace verided::ml::misc
