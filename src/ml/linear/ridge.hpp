// The fit of Ridge: minimise ‖y_c − x_c·w‖² + alpha·‖w‖² on the (weighted and) centred
// data, by one of three solvers chosen by the configuration's `solver` code: 0 the SVD
// closed form, 1 the normal equations by LU, 2 and 3 conjugate gradients on the normal
// equations (the only ones that read max_iter and tol). Also the fit of RidgeClassifier,
// which regresses one ±1 target column per class through the same routine.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/linear/config.hpp"
#include "ml/linear/records.hpp"

namespace verided::ml::linear {

namespace ridge {

inline constexpr std::uint8_t kSvd = 0, kNormalEquations = 1, kConjugateGradient = 2;

// w = V·diag(s_i / (s_i² + alpha))·Uᵀ·y_c over the SVD of x_c; coordinates beyond the
// k = min(n, p) singular directions are 0. alpha 0 with a zero singular value gives NaN.
// Fails only when the SVD stops on an interrupt request (ml/core/interrupt.hpp).
Result<std::vector<double>, MlError> svd_solve(MatrixView x_c, VectorView y_c, double alpha);

// (x_cᵀ·x_c + alpha·I)·w = x_cᵀ·y_c by LU with partial pivoting; a singular system is not
// detected (inf or NaN coefficients).
std::vector<double> normal_equations_solve(MatrixView x_c, VectorView y_c, double alpha);

struct ConjugateGradientResult {
  std::vector<double> coef;
  std::uint64_t n_iter = 0;
};

// Conjugate gradients from zero on the normal equations, applying x_cᵀ·(x_c·v) + alpha·v
// without forming the p × p matrix. Stops when the residual's Euclidean norm is below `tol`
// (absolute), on a degenerate direction (|d·A·d| < 1e-30), or after max_iter iterations;
// n_iter counts the iteration it stopped in (0 when max_iter is 0).
ConjugateGradientResult conjugate_gradient_solve(MatrixView x_c, VectorView y_c, double alpha,
                                                 std::uint64_t max_iter, double tol);

}  // namespace ridge

// check_x_y, check_finite on x (y is not checked), "alpha" in [0, ∞), then the sample
// weights (one finite value >= 0 per row); centring on the weighted means. A negative
// max_iter is refused as a count.
Result<FittedRidge, MlError> fit_ridge(const RidgeConfig& config, MatrixView x, VectorView y,
                                       const core::FitOptions& options);

// The RidgeCV record: the ridge fit at the chosen candidate, that candidate, and the mean
// squared leave-one-out error of every candidate in the order of `alphas`.
struct FittedRidgeCV : FittedRidge {
  double alpha = 0.0;
  std::vector<double> cv_errors;
};

// check_x_y, check_finite on x, then a non-empty `alphas` (InvalidParameter "alphas", "must
// have at least one alpha"); the candidates themselves are used as given. Every candidate
// is scored by its exact leave-one-out error from one SVD of the centred x: the residual
// (y_i − ŷ_i) / (1 − h_i), whose leverage h_i counts the refitted intercept (1/n) besides
// the centred design and is capped at 0.999999999999999 so a point of leverage 1 divides
// by about 1e-15, not by 0. The first strictly smallest error wins; a NaN error never does,
// and when no error is below +inf the first candidate stays chosen. The winner is refitted
// by svd_solve. Weights are not read.
Result<FittedRidgeCV, MlError> fit_ridge_cv(const RidgeCVConfig& config, MatrixView x,
                                            VectorView y);

// The classes are y sorted ascending with runs of equal labels merged (NaN labels last, as
// one class); each score column is a ridge fit (alpha, solver, fit_intercept; max_iter 1000,
// tol 0.0001) of +1 where |y_i − class| < 1e-15 and −1 elsewhere, with the given options
// (their sample weights weight every column's fit); two classes share one column, positive
// for classes[1]. Fewer than two classes: InvalidInput "y must contain at least 2 classes".
Result<LinearDecision, MlError> fit_ridge_classifier(const RidgeClassifierConfig& config,
                                                     MatrixView x, VectorView y,
                                                     const core::FitOptions& options = {});

}  // namespace verided::ml::linear
