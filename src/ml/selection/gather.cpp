/*
 * Copies the selected rows or targets into new storage; a repeated index yields repeated copies,
 * and an empty list yields no rows.
 */
#include "ml/selection/internal/gather.hpp"

namespace verided::ml::selection {

core::Matrix gather_rows(core::MatrixView x, std::span<const std::size_t> rows) {
  core::Matrix out(rows.size(), x.cols);
  std::span<double> values = out.values();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const core::VectorView source = x.row(rows[r]);
    // Rows lie end to end: with 3 columns, row 2 starts at element 6.
    double* target = values.data() + r * x.cols;
    for (std::size_t j = 0; j < x.cols; ++j) target[j] = source[j];
  }
  return out;
}

std::vector<double> gather(core::VectorView y, std::span<const std::size_t> rows) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (std::size_t i : rows) out.push_back(y[i]);
  return out;
}

}  // namespace verided::ml::selection
