// Matrix products the estimators build their normal equations from, run through blocked
// kernels instead of element loops.
#pragma once

#include "ml/core/array.hpp"

namespace verided::ml::linalg {

using core::Matrix;
using core::MatrixView;

// xᵀ·x (p × p, both triangles filled) for any strides. Rows are taken in cache-sized
// blocks, each added by a symmetric rank update; the sums are those of the plain triple
// loop up to the order of additions.
Matrix gram(MatrixView x);

}  // namespace verided::ml::linalg
