/*
 * Copies strided views element by element into dense storage, and checks a matrix shape before its
 * storage is sized.
 */
#include "ml/core/array.hpp"

#include <stdexcept>

namespace verided::ml::core {

std::vector<double> VectorView::to_vector() const {
  std::vector<double> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = (*this)[i];
  return out;
}

std::size_t Matrix::value_count(std::size_t rows, std::size_t cols) {
  std::size_t count = 0;
  // A zero side gives a count of 0 and passes, whatever the other side is.
  if (__builtin_mul_overflow(rows, cols, &count)) throw std::length_error("matrix shape overflows its value count");
  return count;
}

Matrix Matrix::copy_of(MatrixView view) {
  Matrix out(view.rows, view.cols);
  for (std::size_t i = 0; i < view.rows; ++i) {
    for (std::size_t j = 0; j < view.cols; ++j) out(i, j) = view(i, j);
  }
  return out;
}

}  // namespace verided::ml::core
