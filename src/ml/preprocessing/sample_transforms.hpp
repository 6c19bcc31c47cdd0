// The stateless per-value transforms: Normalizer (each row scaled to unit norm) and Binarizer
// (each value thresholded to 1/0). Nothing is learned, so both are plain functions of a
// setting and a matrix; they never fail and check no values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/core/array.hpp"

namespace verided::ml::preprocessing {

// What fitting a stateless transform keeps: its setting and the width of the rows it saw,
// which later rows must have.
template <class Setting>
struct FittedSampleTransform {
  Setting setting;
  std::size_t n_features = 0;
};

// The per-row norms, in this order.
enum class NormKind : std::uint8_t { L1, L2, Max };

struct Normalizer {
  // A copy of x with every row whose norm is above 0 divided by that norm; a row whose
  // norm is 0 or NaN is copied unchanged. Max passes over NaN values.
  static core::Matrix transform(NormKind norm, core::MatrixView x);
};

struct Binarizer {
  // 1.0 where a value is strictly greater than the threshold, 0.0 elsewhere (so NaN, on
  // either side, gives 0.0).
  static core::Matrix transform(double threshold, core::MatrixView x);
};

}  // namespace verided::ml::preprocessing
