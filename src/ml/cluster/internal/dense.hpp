// What the clusterers share in their sources: contiguous copies of the input, squared
// distances, the generator draws, and the dense n × n distance matrix with its size guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"

namespace verided::ml::cluster::internal {

// The starting value of every nearest-centre scan: the largest finite f64.
inline constexpr double kFarthest = 1.7976931348623157e308;

// Σ (a_j − b_j)² over the first d features, in feature order.
inline double squared_distance(const double* a, const double* b, std::size_t d) {
  double sum = 0.0;
  for (std::size_t j = 0; j < d; ++j) {
    const double diff = a[j] - b[j];
    sum += diff * diff;
  }
  return sum;
}

// Index of the centre nearest to `row` over the shared leading features (strictly nearer
// replaces, lowest index on ties; 0 when every distance is infinite or there is none).
std::size_t nearest_center(std::span<const double> row, const core::Matrix& centers);

// A uniform f64 in [0, 1): the next word's top 53 bits × 2^-53.
double unit_draw(core::ChaChaRng& rng);
// A uniform integer in [0, n) by widening multiplication with rejection. n > 0.
std::uint64_t index_draw(core::ChaChaRng& rng, std::uint64_t n);

// The n × n matrices the density, affinity and spectral fits keep are refused above this
// many samples before anything is allocated (8·n² bytes each, 32 GiB at the limit).
inline constexpr std::size_t kMaxDenseSamples = 65536;
// InvalidInput naming the sample count and the limit when n exceeds kMaxDenseSamples.
Result<void, core::MlError> check_dense_size(std::size_t n);

// The symmetric Euclidean distance matrix of x's rows (row-major n × n, 0 on the diagonal).
// Rows are computed on the data-parallel pool, each unordered pair once, and mirrored
// sequentially, so the matrix does not depend on the thread count. Refuses what
// check_dense_size refuses.
Result<core::Matrix, core::MlError> pairwise_distances(core::MatrixView x);

}  // namespace verided::ml::cluster::internal
