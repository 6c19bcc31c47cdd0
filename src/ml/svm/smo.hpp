// The sequential minimal optimisation solver of the kernel machines. Classification mode
// takes the most violating multiplier and the partner of the second-order rule (the largest
// decrease of the objective, as libsvm chooses) per iteration, and stops when the maximal
// violation is below tol. Regression mode solves
// the epsilon-insensitive dual with its equality constraint sum(alpha − alpha*) = 0 over the
// 2n multipliers alpha and alpha*, one pair per iteration chosen by the second-order rule,
// and takes the intercept from the free multipliers (the middle of the bounds' interval when
// none is free); the nu regression solve is the same over the nu form of the dual, and the
// nu classification solve over the nu form of the classification dual (pairs within a class).
// Classification (both forms) counts one iteration per pair selected; the regression modes count sweeps
// of n pair updates, the work of one pass over the samples (the reference library's n_iter_
// counts pair updates, so one sweep is n of those). Every mode fetches kernel rows through
// a KernelCache owned by the solve, fails with ConvergenceFailed at the iteration limit and
// stops early with core::interrupted_error when an interrupt is requested. Settings are the
// caller's to validate (C > 0).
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
  // 0 is no limit of the caller's: the pair updates are bounded at max(10^7, 100·n) as the
  // reference library bounds them (in sweeps of n for regression).
  std::size_t max_iter = 10000;
  double epsilon = 0.0;  // regression only
  bool regression = false;
  // At the limit, return the multipliers reached (converged false) instead of failing with
  // ConvergenceFailed.
  bool keep_unconverged = false;
};

struct SmoSolution {
  // Classification: alpha_i in [0, C]; regression: alpha_i − alpha*_i.
  std::vector<double> coefficients;
  double intercept = 0.0;
  std::size_t iterations = 0;
  bool converged = true;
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

struct NuRegressionParams {
  double C = 1.0;
  double nu = 0.5;
  double tol = 1e-3;
  std::size_t max_iter = 10000;  // sweeps; 0 is the reference library's bound
  bool keep_unconverged = false;  // as in SmoParams
};

// The nu regression dual: alpha and alpha* in [0, C], each summing to C·nu·n/2 (started at
// C on the first samples, as far as the sum reaches), with no tube width given: the fit
// finds it. Coefficients alpha − alpha* and the intercept as in regression mode; at the
// limit ConvergenceFailed with "NuSVR did not converge in {} iterations (tol={})".
Result<SmoSolution, MlError> nu_regression_solve(const NuRegressionParams& params, MatrixView x, VectorView y,
                                                 const KernelFunction& kernel);

struct NuClassificationParams {
  double nu = 0.5;
  double tol = 1e-3;
  std::size_t max_iter = 10000;  // pair updates; 0 is the reference library's bound
  bool keep_unconverged = false;  // as in SmoParams
};

// The nu classification dual on labels y of −1/+1: minimise ½·αᵀQα, Q_ij = y_i·y_j·K_ij,
// with 0 <= alpha <= 1 and each class's alpha summing to nu·n/2 (started at 1 on the
// class's first samples, as far as the sum reaches); pairs are taken within one class.
// The solution is rescaled so that the margin sits at ±1: coefficients alpha_i / r in the
// classification mode's convention (times y_i for the expansion) and the intercept
// −rho / r, r and rho from the two classes' multipliers. At the limit ConvergenceFailed
// with "SMO did not converge in {} iterations (tol={})"; a fit without a positive r fails
// with the non-finite rule's error.
Result<SmoSolution, MlError> nu_classification_solve(const NuClassificationParams& params, MatrixView x,
                                                     VectorView y, const KernelFunction& kernel);

}  // namespace verided::ml::svm
