/*
 * Checks how dense and compressed sparse data become a plain matrix, and how that matrix guards
 * its storage. Sparse inputs are built from raw arrays without a check, so faults in them appear
 * only when to_dense() expands them. Feature names belong to the data set and not to the matrix,
 * which decides where they survive. The matrix tests cover handing over the buffer and shapes too
 * large to store.
 */
#include "ml/core/dataset.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace verided::ml::core {
namespace {

// Values are given row by row. The copy has no bounds check, so there must be at most rows * cols
// of them.
Matrix dataset_rows(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

DataSet sparse(std::size_t rows, std::size_t cols, SparseMatrix::Order order, std::vector<std::size_t> indptr,
               std::vector<std::size_t> indices, std::vector<double> data, FeatureNames names = std::nullopt) {
  return DataSet(DataSet::Sparse{{rows, cols, order, std::move(indptr), std::move(indices), std::move(data)},
                                 std::move(names)});
}

TEST(DataSetTest, DensifiesRowAndColumnStorage) {
  using Order = SparseMatrix::Order;
  struct Case {
    DataSet input;
    Matrix expected;
  };
  // In the first case the offsets {0, 1, 3} give row 0 one entry, 5 in column 2, and row 1 two, 6
  // and 7 in columns 0 and 1. In the last, offsets count from 4: row 0 takes entries 0 and 1, both
  // for column 1, so 2 replaces 1, and row 1 takes the 3.
  const Case cases[] = {
      {sparse(2, 3, Order::RowMajor, {0, 1, 3}, {2, 0, 1}, {5, 6, 7}), dataset_rows(2, 3, {0, 0, 5, 6, 7, 0})},
      // The same arrays as compressed columns: the transposed positions.
      {sparse(3, 2, Order::ColMajor, {0, 1, 3}, {2, 0, 1}, {5, 6, 7}), dataset_rows(3, 2, {0, 6, 0, 7, 5, 0})},
      {sparse(2, 2, Order::RowMajor, {0, 0, 0}, {}, {}), Matrix(2, 2)},
      {sparse(0, 0, Order::RowMajor, {0}, {}, {}), Matrix(0, 0)},
      // Offsets need not start at 0; a repeated position keeps the later value.
      {sparse(2, 2, Order::RowMajor, {4, 6, 7}, {1, 1, 0}, {1, 2, 3}), dataset_rows(2, 2, {0, 2, 3, 0})},
  };
  for (const auto& c : cases) {
    auto dense = c.input.to_dense();
    ASSERT_TRUE(dense) << dense.error().message();
    EXPECT_TRUE(dense->is_dense());
    EXPECT_EQ(*dense->dense_values(), c.expected);
  }
}

TEST(DataSetTest, RefusesMalformedSparseMatrices) {
  using Order = SparseMatrix::Order;
  // Two rows need three offsets that never decrease, and column indices must stay below 2. The
  // last shape would need 2^80 values and must also come back as an error, not as an exception.
  const DataSet cases[] = {
      sparse(2, 2, Order::RowMajor, {0, 1}, {0}, {1}),        // one offset short
      sparse(2, 2, Order::RowMajor, {0, 2, 1}, {0, 1}, {1, 2}),  // decreasing
      sparse(2, 2, Order::RowMajor, {0, 1, 2}, {0, 2}, {1, 2}),  // column 2 of 2
      sparse(std::size_t{1} << 40, std::size_t{1} << 40, Order::RowMajor, {}, {}, {}),
  };
  for (const auto& c : cases) {
    auto dense = c.to_dense();
    ASSERT_FALSE(dense);
    EXPECT_TRUE(dense.error().is<MlError::InvalidInput>()) << dense.error().message();
  }
}

TEST(DataSetTest, NamesSurviveToDenseButNotExpectDense) {
  const std::vector<std::string> names = {"a", "b"};
  auto from_sparse = sparse(1, 2, SparseMatrix::Order::RowMajor, {0, 1}, {1}, {4}, names).to_dense();
  ASSERT_TRUE(from_sparse);
  EXPECT_EQ(from_sparse->feature_names(), names);

  DataSet dense = DataSet::dense(dataset_rows(1, 2, {1, 2}), names);
  // Called on an lvalue, to_dense() leaves the source usable, which the expect_dense() call below
  // relies on.
  auto copy = dense.to_dense();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->feature_names(), names);
  // Consumes the data set and yields only the matrix, which has no place for names.
  auto values = std::move(dense).expect_dense();
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, dataset_rows(1, 2, {1, 2}));

  auto sparse_values = std::move(sparse(1, 1, SparseMatrix::Order::RowMajor, {0, 0}, {}, {})).expect_dense();
  ASSERT_FALSE(sparse_values);
  EXPECT_EQ(sparse_values.error().message(),
            "invalid input: expected dense dataset, got sparse — call to_dense() first");
}

TEST(MatrixTest, TakeValuesHandsOverTheBufferItself) {
  Matrix m = dataset_rows(2, 2, {1, 2, 3, 4});
  const double* buffer = m.values().data();
  std::vector<double> values = std::move(m).take_values();
  // Equal addresses prove that the values were moved and not copied.
  EXPECT_EQ(values.data(), buffer);
  EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(m.rows(), 0u);  // NOLINT: the moved-from matrix is left empty
  EXPECT_EQ(m.cols(), 0u);  // NOLINT
}

// A shape whose value count wraps around std::size_t is refused as too large a storage
// request, never sized by the wrapped product (2^33 x 2^31 wraps to no values at all).
TEST(MatrixTest, ShapesWhoseValueCountOverflowsAreRefused) {
  // The products wrap in different ways: 2^64 to 0, 3 * (2^63 + 1) to 2^63 + 3, and SIZE_MAX * 2
  // to SIZE_MAX - 1.
  for (const auto& [rows, cols] : {std::pair<std::size_t, std::size_t>{1ull << 33, 1ull << 31},
                                   std::pair<std::size_t, std::size_t>{3, (1ull << 63) + 1},
                                   std::pair<std::size_t, std::size_t>{SIZE_MAX, 2}}) {
    // Each shape is tried both ways round, and through the constructor with a fill value as well
    // as the one without.
    EXPECT_THROW(Matrix(rows, cols), std::length_error) << rows << " x " << cols;
    EXPECT_THROW(Matrix(cols, rows, 1.0), std::length_error) << cols << " x " << rows;
  }
  // A zero dimension means no values, so even SIZE_MAX rows are accepted and the shape is kept.
  const Matrix none(SIZE_MAX, 0);
  EXPECT_EQ(none.rows(), SIZE_MAX);
  EXPECT_TRUE(none.values().empty());
}

}  // namespace
}  // namespace verided::ml::core
