#include "ml/linalg/decomposition.hpp"

#include <Eigen/Dense>
#include <Eigen/SVD>

#include <cmath>
#include <limits>

#include "ml/core/blas_threads.hpp"
#include "ml/core/interrupt.hpp"

namespace verided::ml::linalg {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::MatrixXd to_eigen(MatrixView a) {
  Eigen::MatrixXd out(a.rows, a.cols);
  for (std::size_t j = 0; j < a.cols; ++j) {
    for (std::size_t i = 0; i < a.rows; ++i) out(i, j) = a(i, j);
  }
  return out;
}

Matrix from_eigen(const Eigen::MatrixXd& a) {
  Matrix out(a.rows(), a.cols());
  for (Eigen::Index i = 0; i < a.rows(); ++i) {
    for (Eigen::Index j = 0; j < a.cols(); ++j) out(i, j) = a(i, j);
  }
  return out;
}

bool all_finite(MatrixView a) {
  for (std::size_t i = 0; i < a.rows; ++i) {
    for (std::size_t j = 0; j < a.cols; ++j) {
      if (!std::isfinite(a(i, j))) return false;
    }
  }
  return true;
}

bool above_cutoff(double s, double cutoff) { return std::abs(s) > cutoff; }

// diag(s)⁺·m: row i of `m` (k rows) divided by s_i, or zeroed when s_i is below the cut-off.
void divide_rows_by_singular_values(Matrix& m, const std::vector<double>& s,
                                    double cutoff = kSingularCutoff) {
  for (std::size_t i = 0; i < m.rows(); ++i) {
    const bool keep = above_cutoff(s[i], cutoff);
    for (std::size_t j = 0; j < m.cols(); ++j) m(i, j) = keep ? m(i, j) / s[i] : 0.0;
  }
}

// aᵀ·b for row-major a (p × q) and b (p × r).
Matrix transpose_times(const Matrix& a, MatrixView b) {
  Matrix out(a.cols(), b.cols);
  for (std::size_t p = 0; p < a.rows(); ++p) {
    for (std::size_t i = 0; i < a.cols(); ++i) {
      const double a_pi = a(p, i);
      for (std::size_t j = 0; j < b.cols; ++j) out(i, j) += a_pi * b(p, j);
    }
  }
  return out;
}

// Rows per block of the tall-matrix path; a block and its Q factor stay in cache.
constexpr std::size_t kBlockRows = 2048;

std::size_t block_rows(std::size_t n) { return std::max(kBlockRows, 4 * n); }

// A matrix with many more rows than columns, decomposed through QR factors: blocks of rows
// are factored one by one (each in cache), their stacked R factors are factored again, and
// only the last n × n R goes through the SVD; U is the blocks' Q times the rotated
// stacked Q. Bidiagonalising the whole matrix instead streams it through memory twice per
// column. An interrupt request (interrupt.hpp) is seen between two blocks: on a crowded
// machine one pass over a tall matrix can take seconds.
Result<Svd, MlError> tall_svd(MatrixView a) {
  const std::size_t m = a.rows, n = a.cols, rows_per_block = block_rows(n);
  const std::size_t blocks = m / rows_per_block;  // the last block takes the remainder
  const auto width = static_cast<Eigen::Index>(n);
  auto first_row = [&](std::size_t b) { return b * rows_per_block; };
  auto rows_of = [&](std::size_t b) { return b + 1 == blocks ? m - first_row(b) : rows_per_block; };
  std::vector<Eigen::HouseholderQR<Eigen::MatrixXd>> factors(blocks);
  Eigen::MatrixXd stacked(static_cast<Eigen::Index>(blocks * n), width);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
    const std::size_t first = first_row(b), rows = rows_of(b);
    Eigen::MatrixXd block(static_cast<Eigen::Index>(rows), width);
    double* packed = block.data();  // column-major, `rows` apart
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < n; ++j) packed[j * rows + i] = a(first + i, j);
    }
    factors[b].compute(block);
    stacked.middleRows(static_cast<Eigen::Index>(b * n), width) =
        factors[b].matrixQR().topRows(width).triangularView<Eigen::Upper>();
  }
  const Eigen::HouseholderQR<Eigen::MatrixXd> top(stacked);
  const Eigen::MatrixXd r = top.matrixQR().topRows(width).triangularView<Eigen::Upper>();
  const Eigen::BDCSVD<Eigen::MatrixXd> small(r, Eigen::ComputeThinU | Eigen::ComputeThinV);
  // The reflectors act on the small factors directly: no Q is ever formed.
  Eigen::MatrixXd rotation = Eigen::MatrixXd::Zero(stacked.rows(), width);
  rotation.topRows(width) = small.matrixU();
  top.householderQ().applyThisOnTheLeft(rotation);
  Svd out;
  out.u = Matrix(m, n);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
    const std::size_t first = first_row(b), rows = rows_of(b);
    Eigen::MatrixXd u = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(rows), width);
    u.topRows(width) = rotation.middleRows(static_cast<Eigen::Index>(b * n), width);
    factors[b].householderQ().applyThisOnTheLeft(u);
    const double* packed = u.data();
    double* target = out.u.values().data() + first * n;
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < n; ++j) target[i * n + j] = packed[j * rows + i];
    }
  }
  out.vt = from_eigen(small.matrixV().transpose());
  const auto& values = small.singularValues();
  out.s.assign(values.data(), values.data() + values.size());
  return out;
}

// Gaussian elimination with partial pivoting, step by step, for the determinant and its
// logarithm. The pivot of column j: the row at or below j whose entry there is largest in
// magnitude (a NaN entry never wins, so a NaN magnitude means the diagonal one is NaN).
struct LuPivot {
  std::size_t row = 0;
  double magnitude = 0.0;
};

LuPivot lu_column_pivot(const Matrix& m, std::size_t j) {
  LuPivot pivot{j, std::abs(m(j, j))};
  for (std::size_t i = j + 1; i < m.rows(); ++i)
    if (std::abs(m(i, j)) > pivot.magnitude) pivot = {i, std::abs(m(i, j))};
  return pivot;
}

// Brings the pivot row up to row j; a swap flips the determinant's sign.
void lu_swap_rows(Matrix& m, std::size_t j, std::size_t pivot, double& sign) {
  if (pivot == j) return;
  for (std::size_t c = 0; c < m.cols(); ++c) std::swap(m(j, c), m(pivot, c));
  sign = -sign;
}

// Clears column j below the diagonal.
void lu_eliminate_below(Matrix& m, std::size_t j) {
  for (std::size_t i = j + 1; i < m.rows(); ++i) {
    const double f = m(i, j) / m(j, j);
    for (std::size_t c = j + 1; c < m.cols(); ++c) m(i, c) -= m(j, c) * f;
  }
}

}  // namespace

Result<Svd, MlError> svd(MatrixView a) {
  core::start_blas_threads();
  const std::size_t m = a.rows, n = a.cols, k = std::min(m, n);
  if (!all_finite(a)) return Svd{Matrix(m, k, kNaN), std::vector<double>(k, kNaN), Matrix(k, n, kNaN)};
  if (k == 0) return Svd{Matrix(m, 0), {}, Matrix(0, n)};
  if (m >= 2 * block_rows(n)) return tall_svd(a);
  Eigen::BDCSVD<Eigen::MatrixXd> decomposition(to_eigen(a),
                                               Eigen::ComputeThinU | Eigen::ComputeThinV);
  Svd out;
  out.u = from_eigen(decomposition.matrixU());
  out.vt = from_eigen(decomposition.matrixV().transpose());
  const auto& values = decomposition.singularValues();
  out.s.assign(values.data(), values.data() + values.size());
  return out;
}

Result<Qr, MlError> qr(MatrixView a) {
  core::start_blas_threads();
  const auto m = static_cast<Eigen::Index>(a.rows), n = static_cast<Eigen::Index>(a.cols);
  const Eigen::Index k = std::min(m, n);
  // LAPACKE refuses a NaN input as an illegal argument, which Eigen asserts on: the factors
  // of a non-finite matrix are NaN, as svd gives them.
  if (!all_finite(a))
    return Qr{Matrix(a.rows, static_cast<std::size_t>(k), kNaN), Matrix(static_cast<std::size_t>(k), a.cols, kNaN)};
  Eigen::HouseholderQR<Eigen::MatrixXd> factor(to_eigen(a));
  Eigen::MatrixXd q = factor.householderQ() * Eigen::MatrixXd::Identity(m, k);
  Eigen::MatrixXd r = factor.matrixQR().topRows(k).triangularView<Eigen::Upper>();
  return Qr{from_eigen(q), from_eigen(r)};
}

Result<Matrix, MlError> solve_least_squares(MatrixView a, MatrixView b) {
  core::start_blas_threads();
  if (a.rows == 0) return Matrix(0, b.cols);
  if (!all_finite(a)) return Matrix(a.cols, b.cols, kNaN);  // as in qr: LAPACKE asserts on NaN
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(to_eigen(a));
  return from_eigen(lu.solve(to_eigen(b)));
}

Result<Matrix, MlError> pinv(MatrixView a) {
  core::start_blas_threads();
  auto decomposition = svd(a);
  if (!decomposition) return unexpected(decomposition.error());
  // A⁺ = V·(S⁺·Uᵀ): S⁺·Uᵀ is Uᵀ with row i divided by s_i.
  Matrix u_t = Matrix::copy_of(decomposition->u.view().transposed());
  divide_rows_by_singular_values(u_t, decomposition->s);
  return transpose_times(decomposition->vt, u_t);
}

Result<Matrix, MlError> pinv_relative(MatrixView a) {
  core::start_blas_threads();
  auto decomposition = svd(a);
  if (!decomposition) return unexpected(decomposition.error());
  double largest = 0.0;
  for (double s : decomposition->s) largest = std::max(largest, std::abs(s));
  const double scale = static_cast<double>(std::max(a.rows, a.cols)) * std::numeric_limits<double>::epsilon();
  Matrix u_t = Matrix::copy_of(decomposition->u.view().transposed());
  divide_rows_by_singular_values(u_t, decomposition->s, scale * largest);
  return transpose_times(decomposition->vt, u_t);
}

Matrix lstsq_with(const Svd& decomposition, MatrixView b, double cutoff) {
  Matrix c = transpose_times(decomposition.u, b);  // Uᵀ·B, k × r
  divide_rows_by_singular_values(c, decomposition.s, cutoff);
  return transpose_times(decomposition.vt, c);  // V·Z, n × r
}

Result<Matrix, MlError> lstsq(MatrixView a, MatrixView b) {
  auto decomposition = svd(a);
  if (!decomposition) return unexpected(decomposition.error());
  return lstsq_with(*decomposition, b);
}

Result<double, MlError> det(MatrixView a) {
  core::start_blas_threads();
  if (a.rows != a.cols) {
    return unexpected(MlError::invalid_input("determinant requires a square matrix"));
  }
  const std::size_t n = a.rows;
  Matrix m = Matrix::copy_of(a);
  double sign = 1.0;
  for (std::size_t j = 0; j < n; ++j) {
    const LuPivot pivot = lu_column_pivot(m, j);
    if (pivot.magnitude < 1e-300) return 0.0;
    lu_swap_rows(m, j, pivot.row, sign);
    lu_eliminate_below(m, j);
  }
  double product = sign;
  for (std::size_t i = 0; i < n; ++i) product *= m(i, i);
  return product;
}

std::pair<double, double> slogdet(MatrixView a) {
  constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
  // The logarithms of the pivots are summed, never their product: a 3 × 3 covariance of
  // rows scaled by 1e100 has a determinant of 1e600, far past the largest double, and a
  // fine logarithm of 1382.
  if (a.rows != a.cols) return {0.0, kMinusInf};
  const std::size_t n = a.rows;
  Matrix m = Matrix::copy_of(a);
  double sign = 1.0, log_abs = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const LuPivot pivot = lu_column_pivot(m, j);
    if (std::isnan(pivot.magnitude)) return {-1.0, std::numeric_limits<double>::quiet_NaN()};
    if (pivot.magnitude == 0.0) return {0.0, kMinusInf};
    lu_swap_rows(m, j, pivot.row, sign);
    if (m(j, j) < 0.0) sign = -sign;
    log_abs += std::log(std::abs(m(j, j)));
    lu_eliminate_below(m, j);
  }
  return {sign, log_abs};
}

}  // namespace verided::ml::linalg
