// Small fixtures of the decomposition tests: seeded data, error texts and matrix checks.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"

namespace verided::ml::decomposition::testing {

using core::Matrix;
using core::MlError;

// rows × cols values, columns given different scales so the variances are well separated.
inline Matrix gaussian_data(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  auto rng = core::make_rng(seed);
  Matrix m(rows, cols);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      const double u1 = std::max(static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53, 1e-15);
      const double u2 = static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
      m(i, j) = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2) *
                    (1.0 + static_cast<double>(j)) +
                0.5 * static_cast<double>(j);
    }
  }
  return m;
}

inline Matrix rows_of(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

// a and b equal entry by entry within tol·max(1, |b|).
inline void expect_near_matrix(const Matrix& a, const Matrix& b, double tol) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.cols(), b.cols());
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < a.cols(); ++j) {
      EXPECT_NEAR(a(i, j), b(i, j), tol * std::max(1.0, std::abs(b(i, j)))) << i << "," << j;
    }
  }
}

// Columns of a and b equal up to one sign per column.
inline void expect_near_up_to_column_sign(const Matrix& a, const Matrix& b, double tol) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.cols(), b.cols());
  for (std::size_t j = 0; j < a.cols(); ++j) {
    double dot = 0.0;
    for (std::size_t i = 0; i < a.rows(); ++i) dot += a(i, j) * b(i, j);
    const double sign = dot < 0 ? -1.0 : 1.0;
    for (std::size_t i = 0; i < a.rows(); ++i) {
      EXPECT_NEAR(a(i, j), sign * b(i, j), tol * std::max(1.0, std::abs(b(i, j)))) << i << "," << j;
    }
  }
}

// The reference's sign rule for components: each row's entry of largest magnitude (the
// first among equals) is positive.
inline void expect_rows_peak_positive(const Matrix& components) {
  for (std::size_t i = 0; i < components.rows(); ++i) {
    std::size_t peak = 0;
    for (std::size_t j = 1; j < components.cols(); ++j) {
      if (std::abs(components(i, j)) > std::abs(components(i, peak))) peak = j;
    }
    EXPECT_GT(components(i, peak), 0.0) << "row " << i;
  }
}

// Every entry of a negated.
inline Matrix negated(Matrix a) {
  for (double& v : a.values()) v = -v;
  return a;
}

inline Matrix transposed(const Matrix& a) {
  Matrix t(a.cols(), a.rows());
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < a.cols(); ++j) t(j, i) = a(i, j);
  }
  return t;
}

}  // namespace verided::ml::decomposition::testing
