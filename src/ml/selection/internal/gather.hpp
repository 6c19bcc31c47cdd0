// Copies of the rows a fold or a split selects, in the order of the indices given: the
// estimators take contiguous data, and a fold's rows are scattered through X.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ml/core/array.hpp"

namespace verided::ml::selection {

// REQUIRES: every index < x.rows (and < y.size).
core::Matrix gather_rows(core::MatrixView x, std::span<const std::size_t> rows);
std::vector<double> gather(core::VectorView y, std::span<const std::size_t> rows);

}  // namespace verided::ml::selection
