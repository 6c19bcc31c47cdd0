// The f64 arrays of the ML library. MatrixView and VectorView are read-only strided views
// over memory someone else owns (a numpy buffer, a Matrix, a vector): strides count elements
// and may be negative or zero, so transposed, sliced and reversed arrays are taken as they
// are, without copying. Matrix is an owned row-major array. Views must not outlive the
// memory they look at; all three are safe to read from several threads at once.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace verided::ml::core {

struct VectorView {
  const double* data = nullptr;  // element 0
  std::size_t size = 0;
  std::ptrdiff_t stride = 1;

  VectorView() = default;
  VectorView(const double* data, std::size_t size, std::ptrdiff_t stride = 1)
      : data(data), size(size), stride(stride) {}
  VectorView(std::span<const double> values) : data(values.data()), size(values.size()) {}
  VectorView(const std::vector<double>& values) : VectorView(std::span<const double>(values)) {}

  double operator[](std::size_t i) const {
    return data[static_cast<std::ptrdiff_t>(i) * stride];
  }
  bool contiguous() const { return stride == 1 || size <= 1; }
  std::vector<double> to_vector() const;
};

struct MatrixView {
  const double* data = nullptr;  // element (0, 0)
  std::size_t rows = 0, cols = 0;
  std::ptrdiff_t row_stride = 0, col_stride = 1;

  MatrixView() = default;
  MatrixView(const double* data, std::size_t rows, std::size_t cols, std::ptrdiff_t row_stride,
             std::ptrdiff_t col_stride)
      : data(data), rows(rows), cols(cols), row_stride(row_stride), col_stride(col_stride) {}
  // A dense row-major block of rows × cols values.
  static MatrixView row_major(const double* data, std::size_t rows, std::size_t cols) {
    return {data, rows, cols, static_cast<std::ptrdiff_t>(cols), 1};
  }

  double operator()(std::size_t i, std::size_t j) const {
    return data[static_cast<std::ptrdiff_t>(i) * row_stride +
                static_cast<std::ptrdiff_t>(j) * col_stride];
  }
  VectorView row(std::size_t i) const {
    return {data + static_cast<std::ptrdiff_t>(i) * row_stride, cols, col_stride};
  }
  VectorView col(std::size_t j) const {
    return {data + static_cast<std::ptrdiff_t>(j) * col_stride, rows, row_stride};
  }
  MatrixView transposed() const { return {data, cols, rows, col_stride, row_stride}; }
};

// An owned rows × cols array in row-major order.
class Matrix {
 public:
  Matrix() = default;
  // A shape whose value count overflows std::size_t is refused as a storage request too
  // large for the vector (std::length_error), never sized by the wrapped product.
  Matrix(std::size_t rows, std::size_t cols, double fill = 0.0)
      : rows_(rows), cols_(cols), values_(value_count(rows, cols), fill) {}
  // A row-major copy of any view.
  static Matrix copy_of(MatrixView view);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  double& operator()(std::size_t i, std::size_t j) { return values_[i * cols_ + j]; }
  double operator()(std::size_t i, std::size_t j) const { return values_[i * cols_ + j]; }
  std::span<double> values() { return values_; }
  std::span<const double> values() const { return values_; }
  // The values in row-major order, handed over without a copy; the matrix is left empty.
  std::vector<double> take_values() && {
    rows_ = cols_ = 0;
    return std::move(values_);
  }
  std::span<const double> row(std::size_t i) const {
    return std::span<const double>(values_).subspan(i * cols_, cols_);
  }
  MatrixView view() const { return MatrixView::row_major(values_.data(), rows_, cols_); }
  operator MatrixView() const { return view(); }

  bool operator==(const Matrix&) const = default;

 private:
  static std::size_t value_count(std::size_t rows, std::size_t cols);

  std::size_t rows_ = 0, cols_ = 0;
  std::vector<double> values_;
};

}  // namespace verided::ml::core
