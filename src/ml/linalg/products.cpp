#include "ml/linalg/products.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <optional>

#include "ml/core/blas_threads.hpp"
#include "ml/core/parallel_map.hpp"

namespace verided::ml::linalg {

namespace {

// Rows per packed block of the rank updates: about 8 MB of values whatever the width, so a
// tall matrix takes a few BLAS calls rather than one per thousand rows; each threaded call
// pays OpenBLAS's wake-up and join of its threads.
constexpr std::size_t kGramBlockValues = std::size_t{1} << 20;
std::size_t gram_block_rows(std::size_t width) {
  return std::max<std::size_t>(1024, kGramBlockValues / std::max<std::size_t>(width, 1));
}

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Calls f with an Eigen expression of `a`: a map when its rows or its columns are
// contiguous with a positive outer stride, else a packed copy.
template <class F>
void as_eigen(MatrixView a, F&& f) {
  const auto rows = static_cast<Eigen::Index>(a.rows), cols = static_cast<Eigen::Index>(a.cols);
  if (a.col_stride == 1 && a.row_stride >= std::max<std::ptrdiff_t>(cols, 1)) {
    f(Eigen::Map<const RowMajor, 0, Eigen::OuterStride<>>(a.data, rows, cols,
                                                          Eigen::OuterStride<>(a.row_stride)));
    return;
  }
  if (a.row_stride == 1 && a.col_stride >= std::max<std::ptrdiff_t>(rows, 1)) {
    f(Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>(a.data, rows, cols,
                                                                 Eigen::OuterStride<>(a.col_stride)));
    return;
  }
  Eigen::MatrixXd copy(rows, cols);
  for (Eigen::Index j = 0; j < cols; ++j) {
    for (Eigen::Index i = 0; i < rows; ++i) {
      copy(i, j) = a(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    }
  }
  f(copy);
}

}  // namespace

namespace {

Matrix packed_gram(MatrixView x) {
  core::start_blas_threads();
  const std::size_t n = x.rows, p = x.cols;
  const auto width = static_cast<Eigen::Index>(p);
  Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(width, width);
  // p × rows: each block is copied once into a packed column-major buffer whatever the
  // view's strides, so the update reads contiguous memory.
  const std::size_t per_block = gram_block_rows(p);
  Eigen::MatrixXd block(width, static_cast<Eigen::Index>(std::min(n, per_block)));
  for (std::size_t first = 0; first < n; first += per_block) {
    const std::size_t rows = std::min(per_block, n - first);
    for (std::size_t i = 0; i < rows; ++i) {
      double* packed = block.data() + static_cast<std::ptrdiff_t>(i * p);
      for (std::size_t j = 0; j < p; ++j) {
        packed[j] = x(first + i, j);
      }
    }
    sum.selfadjointView<Eigen::Lower>().rankUpdate(block.leftCols(static_cast<Eigen::Index>(rows)));
  }
  Matrix out(p, p);
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = 0; k <= j; ++k) {
      const double v = sum(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k));
      out(j, k) = v;
      out(k, j) = v;
    }
  }
  return out;
}

}  // namespace

namespace {

// Rows of each packed block of the scatter: about 256 KB, so the rank update reads its block
// from the cache the packing left it in.
constexpr std::size_t kScatterBlockValues = std::size_t{1} << 15;
// At most this many partial sums, and no more than about 64 MB of them.
constexpr std::size_t kMaxScatterChunks = 64;
constexpr std::size_t kScatterPartialValues = std::size_t{1} << 23;
// The shift is the mean of this many leading rows.
constexpr std::size_t kShiftRows = 1024;
// Below this many multiply-adds (some 30 ms on one core) the partial sums are made on the
// calling thread: waking the pool, and each worker's first product setting up OpenBLAS's
// buffers, would cost more than sharing the work saves. The partition, and so the result,
// is the same either way.
constexpr double kSharedScatterWork = 268'435'456.0;

struct ScatterInput {
  MatrixView x;
  std::optional<VectorView> extra;
  std::size_t width() const { return x.cols + (extra ? 1 : 0); }
  double operator()(std::size_t i, std::size_t j) const {
    return j < x.cols ? x(i, j) : (*extra)[i];
  }
};

std::vector<double> leading_mean(const ScatterInput& z) {
  const std::size_t rows = std::min(z.x.rows, kShiftRows), width = z.width();
  std::vector<double> mean(width, 0.0);
  if (rows == 0) return mean;
  // Anchored on the first row: a constant column's shift is then its value exactly, and its
  // shifted values exact zeros.
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < width; ++j) mean[j] += z(i, j) - z(0, j);
  }
  for (std::size_t j = 0; j < width; ++j) mean[j] = z(0, j) + mean[j] / static_cast<double>(rows);
  return mean;
}

// Σ over rows [first, last) of (z_i − shift, 1)·(z_i − shift, 1)ᵀ, lower triangle.
Eigen::MatrixXd shifted_products(const ScatterInput& z, const std::vector<double>& shift,
                                 std::size_t first, std::size_t last) {
  const std::size_t width = z.width(), stride = width + 1;
  const auto size = static_cast<Eigen::Index>(stride);
  const std::size_t per_block = std::max<std::size_t>(64, kScatterBlockValues / stride);
  Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(size, size);
  Eigen::MatrixXd block(size, static_cast<Eigen::Index>(std::min(per_block, last - first)));
  for (std::size_t start = first; start < last; start += per_block) {
    const std::size_t rows = std::min(per_block, last - start);
    for (std::size_t i = 0; i < rows; ++i) {
      double* packed = block.data() + static_cast<std::ptrdiff_t>(i * stride);
      for (std::size_t j = 0; j < z.x.cols; ++j) packed[j] = z.x(start + i, j) - shift[j];
      if (z.extra) packed[width - 1] = (*z.extra)[start + i] - shift[width - 1];
      packed[width] = 1.0;
    }
    sum.selfadjointView<Eigen::Lower>().rankUpdate(block.leftCols(static_cast<Eigen::Index>(rows)));
  }
  return sum;
}

}  // namespace

Result<Scatter, core::MlError> scatter_about_mean(MatrixView x, std::optional<VectorView> extra) {
  const ScatterInput z{x, extra};
  const std::size_t n = x.rows, width = z.width();
  const std::vector<double> shift = leading_mean(z);
  const std::size_t block_rows = std::max<std::size_t>(64, kScatterBlockValues / (width + 1));
  const std::size_t memory_cap =
      std::max<std::size_t>(1, kScatterPartialValues / ((width + 1) * (width + 1)));
  const std::size_t chunks = std::max<std::size_t>(
      1, std::min({(n + block_rows - 1) / block_rows, kMaxScatterChunks, memory_cap}));
  const std::size_t chunk_rows = (n + chunks - 1) / chunks;
  std::optional<core::SequentialScope> on_this_thread;
  const double work = static_cast<double>(n) * static_cast<double>(width + 1) * static_cast<double>(width + 1);
  if (work < kSharedScatterWork) on_this_thread.emplace();
  auto partials = core::parallel_map(chunks, [&](std::size_t c) -> Result<Eigen::MatrixXd, core::MlError> {
    const std::size_t first = std::min(n, c * chunk_rows);
    return shifted_products(z, shift, first, std::min(n, first + chunk_rows));
  });
  if (!partials) return unexpected(partials.error());
  Eigen::MatrixXd total = std::move(partials->front());
  for (std::size_t c = 1; c < partials->size(); ++c) total += (*partials)[c];

  // Row `width` holds the shifted sums s, so the scatter is the shifted products less s·sᵀ/n.
  const auto last = static_cast<Eigen::Index>(width);
  const double count = static_cast<double>(n);
  Scatter out{Matrix(width, width), std::vector<double>(width, 0.0)};
  for (std::size_t j = 0; j < width; ++j) {
    const double sum_j = total(last, static_cast<Eigen::Index>(j));
    out.mean[j] = n == 0 ? 0.0 : shift[j] + sum_j / count;
    for (std::size_t k = 0; k <= j; ++k) {
      const double sum_k = total(last, static_cast<Eigen::Index>(k));
      const double v = total(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k)) -
                       (n == 0 ? 0.0 : sum_j * sum_k / count);
      out.matrix(j, k) = v;
      out.matrix(k, j) = v;
    }
  }
  return out;
}

Matrix gram(MatrixView x) { return packed_gram(x); }

Matrix multiply(MatrixView a, MatrixView b) {
  core::start_blas_threads();
  Matrix out(a.rows, b.cols);
  Eigen::Map<RowMajor> result(out.values().data(), static_cast<Eigen::Index>(a.rows),
                              static_cast<Eigen::Index>(b.cols));
  as_eigen(a, [&](const auto& left) {
    as_eigen(b, [&](const auto& right) { result.noalias() = left * right; });
  });
  return out;
}

}  // namespace verided::ml::linalg
