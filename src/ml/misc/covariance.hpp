// Covariance estimators: empirical, Ledoit-Wolf shrinkage, the graphical lasso's sparse
// precision and the minimum covariance determinant. They are unsupervised and predict
// nothing, so they stand outside the Estimator contract and the registry; the Python
// classes call fit and params directly and read the fitted fields.
//
// The empirical and shrunk covariances divide by n - 1 (the unbiased estimate), and the
// Ledoit-Wolf shrinkage compares the centred rows with that (n - 1)-normalised matrix while
// dividing its sums by n²: the two normalisations are mixed on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::misc {

using core::Matrix;
using core::MatrixView;

struct EmpiricalCovarianceConfig {
  bool assume_centered = false;
  core::ParamMap params() const;
};

struct LedoitWolfConfig {
  std::uint64_t block_size = 1000;  // reported only; the fit does not block
  bool assume_centered = false;
  core::ParamMap params() const;
};

struct GraphicalLassoConfig {
  double alpha = 0.01;
  std::uint64_t max_iter = 100;  // capped at 100000
  double tol = 1e-4;
  bool assume_centered = false;
  core::ParamMap params() const;
};

struct MinCovDetConfig {
  std::optional<double> support_fraction;     // none: ceil((n + p + 1) / 2) samples
  std::optional<std::uint64_t> random_state;  // none: unseeded
  bool assume_centered = false;
  core::ParamMap params() const;
};

struct FittedEmpiricalCovariance {
  Matrix covariance;
  std::vector<double> location;
  Matrix precision;
  std::size_t n_features = 0;
};

struct FittedLedoitWolf {
  Matrix covariance;
  std::vector<double> location;
  Matrix precision;
  double shrinkage = 0.0;
  std::size_t n_features = 0;
};

struct FittedGraphicalLasso {
  Matrix covariance;
  Matrix precision;
  std::vector<double> location;
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
};

// The raw estimate is the mean and covariance (divided by h) of the h rows whose covariance
// has the smallest determinant found. The reported estimate reweights it: the rows whose raw
// distance, made consistent at the normal model, lies below the chi-square 97.5% quantile
// give the location and the covariance (divided by their count, with the consistency factor
// of that truncation).
struct FittedMinCovDet {
  std::vector<bool> support;  // the reweighted rows
  std::vector<double> location;
  Matrix covariance;
  Matrix precision;
  std::vector<bool> raw_support;  // the best h rows
  std::vector<double> raw_location;
  Matrix raw_covariance;
  std::vector<double> dist;  // squared distances of the rows under location and precision
  std::size_t n_features = 0;
};

// (S, location): the column means (zeros when assume_centered) and the centred
// cross-product divided by n - 1. REQUIRES: x.rows >= 2.
std::pair<Matrix, std::vector<double>> empirical_covariance(MatrixView x, bool assume_centered);

// One distance per row, sqrt(max(0, (x - location)ᵀ P (x - location))).
std::vector<double> mahalanobis(MatrixView x, const std::vector<double>& location,
                                MatrixView precision);

Result<FittedEmpiricalCovariance, core::MlError> fit_empirical_covariance(
    const EmpiricalCovarianceConfig& config, MatrixView x);
Result<FittedLedoitWolf, core::MlError> fit_ledoit_wolf(const LedoitWolfConfig& config,
                                                        MatrixView x);
Result<FittedGraphicalLasso, core::MlError> fit_graphical_lasso(const GraphicalLassoConfig& config,
                                                                MatrixView x);
Result<FittedMinCovDet, core::MlError> fit_min_cov_det(const MinCovDetConfig& config, MatrixView x);

}  // namespace verided::ml::misc
