// The generalised linear regressors (Poisson, Gamma, Tweedie): a log link and the Tweedie
// deviance of a given power, fitted by minimising the mean weighted deviance plus a ridge
// penalty on the coefficients with limited-memory quasi-Newton steps.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/linear/config.hpp"
#include "ml/linear/records.hpp"

namespace verided::ml::linear::glm {

// Negative targets are refused for power >= 1; the parameter vector holds the coefficients
// then, with fit_intercept, the intercept.
Result<FittedGlm, MlError> fit(const TweedieRegressorConfig& config, MatrixView x, VectorView y,
                               const core::FitOptions& options);

// alpha·|coef|²/2 + Σ s_i·d_i / (2n) and its gradient with respect to w, in one pass. `p` is
// the feature count; w has p entries, or p + 1 with the intercept last. A penalty scale, when
// given, multiplies coefficient j's alpha by its entry j (columns in standardised units).
std::pair<double, std::vector<double>> objective(MatrixView x, VectorView y,
                                                 const std::vector<double>* sample_weight,
                                                 double power, double alpha, bool fit_intercept,
                                                 std::size_t p, std::span<const double> w,
                                                 const std::vector<double>* penalty_scale = nullptr);

}  // namespace verided::ml::linear::glm
