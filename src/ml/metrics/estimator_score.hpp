// The scores an estimator object reports for itself (`score(x, y)`): R² for regressors and
// tolerance accuracy for classifiers. Unlike the metric functions they never fail on a
// length difference: predictions and targets are paired in order up to the shorter one,
// while the totals run over every target. Pure functions.
#pragma once

#include "ml/core/array.hpp"

namespace verided::ml::metrics {

// 1 - SS_res / SS_tot; SS_res over the pairs, SS_tot and the mean over all of y (mean 0 for
// an empty y). 0.0 when SS_tot is exactly 0.
double estimator_r2(core::VectorView y, core::VectorView predicted);

// Pairs with |p - y| < 1e-10, divided by the length of y (0.0 for an empty y).
double estimator_accuracy(core::VectorView y, core::VectorView predicted);

}  // namespace verided::ml::metrics
