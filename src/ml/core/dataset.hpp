// DataSet: the table the composite transformers pass along, dense (a row-major f64 array)
// or sparse (compressed rows or columns), each with optional feature names. Most
// transformers need dense values and get them through expect_dense or to_dense. Plain
// values; safe to read from several threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::core {

// A compressed sparse matrix. `indptr` has one more entry than there are outer lines (rows
// for RowMajor, columns for ColMajor) and does not decrease; `indices` holds the inner index
// of each stored value, `data` the values, both in line order. Positions not stored are 0.
struct SparseMatrix {
  enum class Order { RowMajor, ColMajor };
  std::size_t rows = 0, cols = 0;
  Order order = Order::RowMajor;
  std::vector<std::size_t> indptr;
  std::vector<std::size_t> indices;
  std::vector<double> data;
};

using FeatureNames = std::optional<std::vector<std::string>>;

class DataSet {
 public:
  struct Dense {
    Matrix values;
    FeatureNames feature_names;
  };
  struct Sparse {
    SparseMatrix matrix;
    FeatureNames feature_names;
  };

  DataSet(Dense dense) : data_(std::move(dense)) {}
  DataSet(Sparse sparse) : data_(std::move(sparse)) {}
  static DataSet dense(Matrix values, FeatureNames names = std::nullopt) {
    return DataSet(Dense{std::move(values), std::move(names)});
  }

  bool is_dense() const { return std::holds_alternative<Dense>(data_); }
  std::size_t n_samples() const;
  std::size_t n_features() const;
  const FeatureNames& feature_names() const;
  // The dense values, or nullptr for a sparse data set.
  const Matrix* dense_values() const;
  // The sparse matrix, or nullptr for a dense data set.
  const SparseMatrix* sparse_values() const;

  // The dense values without the names; InvalidInput "expected dense dataset, got sparse —
  // call to_dense() first" for a sparse data set.
  Result<Matrix, MlError> expect_dense() &&;
  // A dense copy with the names. A sparse matrix is densified, a later value for the same
  // position overwriting an earlier one; one whose offsets or indices lie outside its shape,
  // or whose shape has too many elements, is refused with InvalidInput.
  Result<DataSet, MlError> to_dense() const;

 private:
  std::variant<Dense, Sparse> data_;
};

// The refusal of a sparse data set where dense values are needed: InvalidInput "expected
// dense dataset, got sparse — call to_dense() first".
MlError expected_dense_error();

}  // namespace verided::ml::core
