// The sequential minimal optimisation solver of the kernel machines. Classification mode
// optimises the maximal violating pair of multipliers per iteration; regression mode runs
// epsilon-insensitive coordinate sweeps over two multipliers per sample. Both fetch kernel
// rows through a KernelCache owned by the solve and fail with ConvergenceFailed at the
// iteration limit. Settings are the caller's to validate (C > 0).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ml/svm/kernel.hpp"

namespace verided::ml::svm {

struct SmoParams {
  double C = 1.0;
  double tol = 1e-3;
  std::size_t max_iter = 10000;
  double epsilon = 0.0;  // regression only
  bool regression = false;
};

struct SmoSolution {
  // Classification: alpha_i in [0, C]; regression: alpha_i − alpha*_i.
  std::vector<double> coefficients;
  double intercept = 0.0;
  std::size_t iterations = 0;
};

// tol in lower-case exponent form with two fraction digits and no exponent padding:
// 0.001 is "1.00e-3".
std::string format_tolerance(double tol);

// The maximal violating pair (i from the upper set, j from the lower set), or none when a
// set is empty or the gap is below tol. Ties keep the first index.
std::optional<std::pair<std::size_t, std::size_t>> select_working_pair(
    std::span<const double> alpha, std::span<const double> gradient, std::span<const double> y,
    double C, double tol);

// y holds −1/+1 labels in classification mode, real targets in regression mode.
Result<SmoSolution, MlError> smo_solve(const SmoParams& params, MatrixView x, VectorView y,
                                       const KernelFunction& kernel);

}  // namespace verided::ml::svm
