// Small fixtures of the clustering tests: owned row-major data and blob generators.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::cluster::testing {

struct Data {
  std::vector<double> values;
  std::size_t cols = 1;
  core::MatrixView view() const {
    return core::MatrixView::row_major(values.data(), cols == 0 ? 0 : values.size() / cols, cols);
  }
};

// One-feature samples.
inline Data line(std::vector<double> values) { return {std::move(values), 1}; }

// `per_blob` Gaussian points (sd `spread`) around each of the given centres.
inline Data blobs(const std::vector<std::vector<double>>& centres, std::size_t per_blob,
                  double spread, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> noise(0.0, spread);
  Data d{{}, centres.front().size()};
  for (std::size_t i = 0; i < per_blob; ++i) {
    for (const auto& c : centres) {
      for (double v : c) d.values.push_back(v + noise(gen));
    }
  }
  return d;
}

inline std::string message_of(const core::MlError& e) { return e.message(); }

}  // namespace verided::ml::cluster::testing
