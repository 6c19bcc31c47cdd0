// The column transforms: PowerTransformer (Yeo-Johnson or Box-Cox with the exponent of
// greatest likelihood per column, optionally standardised), QuantileTransformer (through each
// column's empirical distribution onto a uniform or standard normal output) and PolynomialFeatures
// (all monomials of the columns up to a total degree). Configurations and fitted states are
// plain values, never changed after they are made, safe to read from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::preprocessing {

using core::Matrix;
using core::MatrixView;
using core::MlError;

// Transforms refuse another column count with ShapeMismatch "{} features" (fitted, then
// given) and check no values.

enum class PowerMethod { YeoJohnson, BoxCox };

// One value under each transform; |λ| (or |λ - 2| for negative Yeo-Johnson values) below
// 1e-10 takes the logarithmic branch.
double yeo_johnson(double v, double lambda);
double box_cox(double v, double lambda);
// The negated Gaussian log-likelihood of the transformed column with its Jacobian term
// (smaller is better); +inf when the transformed values have no spread.
double yeo_johnson_neg_log_likelihood(const std::vector<double>& column, double lambda);
double box_cox_neg_log_likelihood(const std::vector<double>& column, double lambda);

struct FittedPowerTransformer {
  std::vector<double> lambdas;
  std::vector<double> mean;  // of the transformed columns with standardize, else 0
  std::vector<double> std;   // population std of the transformed columns (0 taken as 1), else 1
  std::size_t n_features = 0;
  PowerMethod method = PowerMethod::YeoJohnson;
  bool standardize = true;

  // No positivity check under Box-Cox: ln and powers give what they give.
  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct PowerTransformer {
  PowerMethod method = PowerMethod::YeoJohnson;
  bool standardize = true;

  // λ per column: the least negative log-likelihood, bracketed by a 0.1 grid over [-5, 5]
  // (walked on outward past an end) and found by Brent's method inside the bracket; a
  // column where every grid point is +inf or NaN (constant, one row) keeps 1. Refuses
  // non-finite values (check_finite), under Box-Cox any value <= 0 (InvalidInput "Box-Cox
  // requires strictly positive values"), and with standardize a matrix without rows
  // (InvalidInput "X has 0 samples").
  Result<FittedPowerTransformer, MlError> fit(MatrixView x) const;
};

enum class OutputDistribution { Uniform, Normal };

struct FittedQuantileTransformer {
  std::vector<std::vector<double>> quantiles;  // per column, at the references, ascending
  std::vector<double> references;              // k / (n_q - 1), k = 0 .. n_q - 1
  std::size_t n_features = 0;
  OutputDistribution output_distribution = OutputDistribution::Uniform;

  // Each value's reference probability by interpolation between the surrounding quantiles
  // (ends clamp; no quantiles at all give 0.5). Normal output is the normal quantile of
  // the probability clipped to [1e-7, 0.9999999], by the unrefined rational approximation
  // (about 1e-9 off the exact quantile).
  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct QuantileTransformer {
  std::size_t n_quantiles = 1000;  // at most the training row count is used
  OutputDistribution output_distribution = OutputDistribution::Uniform;

  // InvalidParameter "n_quantiles": "must be >= 1", InvalidInput "X has 0 samples" (either
  // would map every value to 0.5); refuses non-finite values. Every training row is used (no
  // subsampling).
  Result<FittedQuantileTransformer, MlError> fit(MatrixView x) const;
};

// A monomial: (feature, exponent) pairs with increasing features; empty is the bias.
using PolynomialTerm = std::vector<std::pair<std::size_t, int>>;

struct FittedPolynomialFeatures {
  std::vector<PolynomialTerm> terms;  // one per output column, in output order
  std::size_t n_features = 0;
  std::size_t degree = 2;
  bool interaction_only = false;
  bool include_bias = true;

  // One column per term: the product of pow(x[f], e) over its pairs, starting from 1.
  // InvalidInput when the output matrix has more cells than can be held.
  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct PolynomialFeatures {
  std::size_t degree = 2;
  bool interaction_only = false;
  bool include_bias = true;

  // Reads only the column count. InvalidParameter "degree": "must be >= 1"; and, counted
  // before anything is allocated, "gives more than 2147483647 output features for {} input
  // features" when the output would be wider than that (the widest whose exponents and
  // term list are held).
  // Terms come depth-first: each first feature alone, then its extensions by later
  // features, then the next exponent, then the next first feature (1, x0, x0·x1, x0², x1,
  // x1² for two columns and degree 2).
  Result<FittedPolynomialFeatures, MlError> fit(MatrixView x) const;
};

// The number of output columns PolynomialFeatures would produce for `n_features` columns,
// or nothing when it does not fit in 64 bits.
std::optional<std::uint64_t> polynomial_output_count(std::size_t n_features, std::size_t degree,
                                                     bool interaction_only, bool include_bias);

}  // namespace verided::ml::preprocessing
