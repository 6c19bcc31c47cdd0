/*
 * Shared helpers for the clusterers: nearest-centre search, random draws and the size-limited
 * pairwise distance matrix.
 */
#include "ml/cluster/internal/dense.hpp"

#include <bit>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ml/core/parallel_map.hpp"

namespace verided::ml::cluster::internal {

using core::Matrix;
using core::MatrixView;
using core::MlError;

// Squared distances order the centres as true ones would. Ties go to the lowest index, and 0 also
// comes back when no centre beats kFarthest, so callers handle an empty set themselves.
std::size_t nearest_center(std::span<const double> row, const Matrix& centers) {
  const std::size_t d = std::min(row.size(), centers.cols());
  std::size_t best = 0;
  double best_distance = kFarthest;
  for (std::size_t c = 0; c < centers.rows(); ++c) {
    const double dist = squared_distance(row.data(), centers.row(c).data(), d);
    if (dist < best_distance) {
      best_distance = dist;
      best = c;
    }
  }
  return best;
}

// Keeps the top 53 bits, which a double holds exactly, giving a value in [0, 1).
double unit_draw(core::ChaChaRng& rng) {
  return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
}

// Takes the high half of a 128-bit product as a number in [0, n), and redraws when the low half
// exceeds zone, so that every result has equally many accepted draws. For n = 3 the shift is 62
// and each result gets 2^62 draws. n must be at least 1.
std::uint64_t index_draw(core::ChaChaRng& rng, std::uint64_t n) {
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const unsigned __int128 product = static_cast<unsigned __int128>(rng.next_u64()) * n;
    if (static_cast<std::uint64_t>(product) <= zone) {
      return static_cast<std::uint64_t>(product >> 64);
    }
  }
}

Result<void, MlError> check_dense_size(std::size_t n) {
  if (n <= kMaxDenseSamples) return {};
  return unexpected(MlError::invalid_input(
      fmt::format("{} samples need a {} x {} distance matrix; at most {} samples are supported",
                  n, n, n, kMaxDenseSamples)));
}

Result<Matrix, MlError> pairwise_distances(MatrixView x) {
  const std::size_t n = x.rows;
  // Checked before the n × n allocation.
  if (auto ok = check_dense_size(n); !ok) return unexpected(ok.error());
  const std::size_t d = x.cols;
  const Matrix rows = Matrix::copy_of(x);
  const double* data = rows.values().data();
  // The zero fill supplies the diagonal, which no task writes.
  Matrix out(n, n, 0.0);
  double* target = out.values().data();
  // Task i fills the upper part of row i only; the lower triangle is mirrored afterwards.
  auto filled = core::parallel_map(n, [&](std::size_t i) -> Result<char, MlError> {
    for (std::size_t j = i + 1; j < n; ++j) {
      target[i * n + j] = std::sqrt(squared_distance(data + i * d, data + j * d, d));
    }
    return char{1};
  });
  if (!filled) return unexpected(filled.error());
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) out(j, i) = out(i, j);
  }
  return out;
}

}  // namespace verided::ml::cluster::internal
