// Small seeded data sets for the ensemble tests.
#pragma once

#include <cmath>
#include <vector>

#include "ml/core/array.hpp"
#include "ml/core/sampling.hpp"

namespace verided::ml::ensemble::testing {

struct Data {
  std::vector<double> x, y;
  std::size_t cols;
  core::MatrixView view() const { return core::MatrixView::row_major(x.data(), y.size(), cols); }
};

// Two classes (0 and 1) separated along the first two columns; the other columns are noise.
inline Data two_classes(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  core::ChaChaRng rng = core::rng_from_seed(seed);
  Data d{{}, {}, cols};
  for (std::size_t i = 0; i < rows; ++i) {
    const double label = static_cast<double>(i % 2);
    for (std::size_t j = 0; j < cols; ++j) {
      const double noise = core::uniform_fraction(rng) - 0.5;
      d.x.push_back(j < 2 ? label * 2.0 + noise : noise * 4.0);
    }
    d.y.push_back(label);
  }
  return d;
}

// y = 3·x0 − 2·x1 + x2² on uniform columns in [0, 1).
inline Data smooth_regression(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  core::ChaChaRng rng = core::rng_from_seed(seed);
  Data d{{}, {}, cols};
  for (std::size_t i = 0; i < rows; ++i) {
    std::vector<double> row(cols);
    for (double& v : row) v = core::uniform_fraction(rng);
    d.x.insert(d.x.end(), row.begin(), row.end());
    d.y.push_back(3.0 * row[0] - 2.0 * row[1 % cols] + row[2 % cols] * row[2 % cols]);
  }
  return d;
}

}  // namespace verided::ml::ensemble::testing
