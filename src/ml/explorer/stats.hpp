// The statistics behind data profiling: linear-interpolation quantiles, skewness and excess
// kurtosis, Pearson and Spearman correlation matrices with average ranks, Cramér's V between
// two categorical columns and a Gaussian kernel density curve. Variances are population
// variances throughout. Pure functions.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::explorer {

using core::Matrix;
using core::MatrixView;
using core::MlError;

// The f64 machine epsilon: spreads below it count as none.
inline constexpr double kEps = 2.220446049250313e-16;

// p in [0, 1] of values sorted ascending, interpolated between the closest ranks.
Result<double, MlError> quantile(std::span<const double> sorted, double p);

// Absent for fewer than 3 (skewness) or 4 (kurtosis) values or a spread below kEps; no
// small-sample correction; kurtosis is the excess over 3.
std::optional<double> skewness(std::span<const double> values);
std::optional<double> kurtosis(std::span<const double> values);

// columns × columns; 1.0 on the diagonal, 0.0 against a constant column. NaN values take part
// in the arithmetic as they are. InvalidInput below 2 rows.
Result<Matrix, MlError> pearson_matrix(MatrixView x);
// 1-based ranks, ties (within kEps of a group's first value) sharing their mean rank. NaNs
// rank after every number, each on its own.
std::vector<double> rank_average(std::span<const double> column);
// Pearson of the columns' average ranks. InvalidInput below 2 rows.
Result<Matrix, MlError> spearman_matrix(MatrixView x);

// Values rounded (half away from zero) to integer categories; over the shorter length.
// 0.0 without samples or when either side has fewer than 2 categories.
double cramers_v(std::span<const double> a, std::span<const double> b);

struct Density {
  std::array<double, 100> grid{};
  std::array<double, 100> density{};
  double bandwidth = 0.0;
};
// A Gaussian kernel density of `values` (at least 2) at 100 points from min − 0.1·R to
// max + 0.1·R, R the range, bandwidth by Silverman's rule from the population `std`.
Density kde(std::span<const double> values, double min, double max, double std);

}  // namespace verided::ml::explorer
