#include "ml/preprocessing/sample_transforms.hpp"

#include <cmath>

namespace verided::ml::preprocessing {

namespace {

double sample_norm(NormKind norm, core::VectorView row) {
  double total = 0.0;
  for (std::size_t j = 0; j < row.size; ++j) {
    const double v = std::fabs(row[j]);
    switch (norm) {
      case NormKind::L1: total += v; break;
      case NormKind::L2: total += v * v; break;
      case NormKind::Max:
        if (v > total) total = v;  // a NaN never compares greater, so it is passed over
        break;
    }
  }
  if (norm != NormKind::L2 || !(total > 0.0) || std::isfinite(total)) {
    return norm == NormKind::L2 ? std::sqrt(total) : total;
  }
  // The squares of a row of 1e154 overflow: the norm is taken again relative to its largest
  // entry, so the row still comes out of unit length.
  double largest = 0.0;
  for (std::size_t j = 0; j < row.size; ++j) largest = std::fmax(largest, std::fabs(row[j]));
  double relative = 0.0;
  for (std::size_t j = 0; j < row.size; ++j) relative += (row[j] / largest) * (row[j] / largest);
  return largest * std::sqrt(relative);
}

}  // namespace

core::Matrix Normalizer::transform(NormKind norm, core::MatrixView x) {
  core::Matrix out(x.rows, x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    const core::VectorView row = x.row(i);
    const double scale = sample_norm(norm, row);
    const bool divide = scale > 0.0;  // false for 0 and NaN
    for (std::size_t j = 0; j < x.cols; ++j) out(i, j) = divide ? row[j] / scale : row[j];
  }
  return out;
}

core::Matrix Binarizer::transform(double threshold, core::MatrixView x) {
  core::Matrix out(x.rows, x.cols);
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t j = 0; j < x.cols; ++j) out(i, j) = x(i, j) > threshold ? 1.0 : 0.0;
  return out;
}

}  // namespace verided::ml::preprocessing
