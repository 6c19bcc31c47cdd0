/*
 * A data set holds one of two forms, and the accessors ask the variant which one is present.
 * Conversion to dense checks the compressed layout first, then walks the stored values once,
 * writing each into a zero-filled matrix. Faults in the layout come back as errors, and the source
 * data set is left unchanged.
 */
#include "ml/core/dataset.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace verided::ml::core {

namespace {

constexpr const char* kExpectedDense = "expected dense dataset, got sparse — call to_dense() first";

Result<Matrix, MlError> densify(const SparseMatrix& m) {
  const bool by_rows = m.order == SparseMatrix::Order::RowMajor;
  const std::size_t outer = by_rows ? m.rows : m.cols;
  const std::size_t inner = by_rows ? m.cols : m.rows;
  // Dividing instead of multiplying keeps the test itself from overflowing; the rows != 0 test
  // guards the division. It runs before any matrix of this shape is allocated.
  if (m.rows != 0 && m.cols > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) / m.rows) {
    return unexpected(MlError::invalid_input(
        fmt::format("sparse matrix shape {}x{} has too many elements", m.rows, m.cols)));
  }
  // A matrix with no arrays at all counts as all zeros, although its indptr lacks the outer + 1
  // entries required below.
  if (m.indptr.empty() && m.indices.empty() && m.data.empty()) return Matrix(m.rows, m.cols);
  if (m.indptr.size() != outer + 1) {
    return unexpected(MlError::invalid_input(fmt::format(
        "sparse matrix indptr has {} entries, expected {}", m.indptr.size(), outer + 1)));
  }
  // With offsets that never decrease, no entry is below indptr[0], so subtracting base in the walk
  // below cannot wrap around.
  for (std::size_t i = 1; i < m.indptr.size(); ++i) {
    if (m.indptr[i] < m.indptr[i - 1]) {
      return unexpected(MlError::invalid_input("sparse matrix indptr decreases"));
    }
  }
  Matrix out(m.rows, m.cols);
  // If indices and data differ in length, only the pairs present in both are read.
  const std::size_t stored = std::min(m.indices.size(), m.data.size());
  const std::size_t base = m.indptr[0];
  std::size_t line = 0;
  for (std::size_t k = 0; k < stored; ++k) {
    // The line of value k: indptr[line] − base ≤ k < indptr[line + 1] − base.
    while (line < outer && k >= m.indptr[line + 1] - base) ++line;
    if (line == outer) break;  // values past the last line's end belong to no line
    const std::size_t at = m.indices[k];
    if (at >= inner) {
      return unexpected(MlError::invalid_input(
          fmt::format("sparse matrix index {} out of range ({} inner positions)", at, inner)));
    }
    if (by_rows) {
      out(line, at) = m.data[k];
    } else {
      out(at, line) = m.data[k];
    }
  }
  return out;
}

}  // namespace

std::size_t DataSet::n_samples() const {
  if (const auto* d = std::get_if<Dense>(&data_)) return d->values.rows();
  return std::get<Sparse>(data_).matrix.rows;
}

std::size_t DataSet::n_features() const {
  if (const auto* d = std::get_if<Dense>(&data_)) return d->values.cols();
  return std::get<Sparse>(data_).matrix.cols;
}

const FeatureNames& DataSet::feature_names() const {
  if (const auto* d = std::get_if<Dense>(&data_)) return d->feature_names;
  return std::get<Sparse>(data_).feature_names;
}

const Matrix* DataSet::dense_values() const {
  // The pointer refers into this data set, so it must not outlive it or be used after another
  // value is assigned to it.
  const auto* d = std::get_if<Dense>(&data_);
  return d ? &d->values : nullptr;
}

const SparseMatrix* DataSet::sparse_values() const {
  const auto* s = std::get_if<Sparse>(&data_);
  return s ? &s->matrix : nullptr;
}

Result<Matrix, MlError> DataSet::expect_dense() && {
  // Callable only on an rvalue, because the matrix is moved out rather than copied.
  if (auto* d = std::get_if<Dense>(&data_)) return std::move(d->values);
  return unexpected(MlError::invalid_input(kExpectedDense));
}

Result<DataSet, MlError> DataSet::to_dense() const {
  // Already dense data is copied with its names, so the result shares nothing with this object.
  if (const auto* d = std::get_if<Dense>(&data_)) return DataSet(*d);
  const auto& s = std::get<Sparse>(data_);
  auto values = densify(s.matrix);
  if (!values) return unexpected(values.error());
  return DataSet::dense(std::move(*values), s.feature_names);
}

}  // namespace verided::ml::core

namespace verided::ml::core {

MlError expected_dense_error() { return MlError::invalid_input(kExpectedDense); }

}  // namespace verided::ml::core
