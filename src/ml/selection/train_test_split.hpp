// train_test_split: one cut of X and y into a training and a test part, the rows optionally
// shuffled first (with a seed, the same cut every time). Errors are MlErrors; the input is
// only read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::selection {

struct TrainTestSplit {
  core::Matrix x_train, x_test;
  std::vector<double> y_train, y_test;
};

// The test part holds round(test_size × n) rows (halves away from zero), at least 1 and at
// most n − 1: the last rows of the (shuffled) row order; the training part the others, in
// that order. Errors, in this order: InvalidParameter "test_size" "must be in (0, 1), got
// {}" (NaN included); ShapeMismatch "{} samples in X" / "{} samples in y"; InvalidInput
// "X has 0 samples", as no cut of zero rows exists.
Result<TrainTestSplit, core::MlError> train_test_split(core::MatrixView x, core::VectorView y,
                                                       double test_size = 0.2,
                                                       std::optional<std::uint64_t> random_state =
                                                           std::nullopt,
                                                       bool shuffle = true);

}  // namespace verided::ml::selection
