// The input checks that open almost every fit and transform of the ML library. Pure
// functions; they read their inputs and report the first fault as an MlError.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::core {

// Sample counts of X and y agree (ShapeMismatch "X has {} samples" / "y has {} samples"),
// then X has a row (InvalidInput "X has 0 samples"). Columns are not checked.
Result<void, MlError> check_x_y(MatrixView x, VectorView y);

// Rows of the width a model was fitted on: ShapeMismatch "{n_features} features" /
// "{x.cols} features" otherwise. Rows of another width would be read on the columns they
// happen to share, or past them.
Result<void, MlError> check_n_features(std::size_t n_features, MatrixView x);

// At least one row: InvalidInput "input data must have at least 1 sample" for none, which
// an unsupervised fit would otherwise answer with an empty model.
Result<void, MlError> check_has_samples(MatrixView x);

// Every value finite, visited in row-major order; the first non-finite value names the
// message: NaN "input contains NaN — preprocess with imputation or removal", ±inf
// "input contains Inf — scale or clip extreme values".
Result<void, MlError> check_finite(MatrixView x);

// InvalidParameter for `name`, tested in this order: below `min` ("must be >= {}, got {}"),
// above `max` ("must be <= {}, got {}"), infinite ("must not be Inf"), NaN ("must not be
// NaN"). Bounds are inclusive; numbers render in the display form.
Result<void, MlError> check_param_range(std::string_view name, double value,
                                        std::optional<double> min, std::optional<double> max);

// Every value >= 0 (a NaN fails, -0 passes): else InvalidInput
// "negative values in {context} — this is not supported".
Result<void, MlError> check_non_negative(MatrixView x, std::string_view context);

// A count taken from a parameter map must not be negative: InvalidParameter for `name`,
// "must be >= 0, got {}".
Result<void, MlError> check_count(std::string_view name, std::int64_t value);

}  // namespace verided::ml::core
