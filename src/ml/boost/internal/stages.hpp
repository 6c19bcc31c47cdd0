// What the classic boosting fits (regressor, DART, classifier) share beyond the public
// helpers of gbdt.hpp: the training matrix copied once in the trees' column-major order, the
// row selection of one stage and the stage tree fitted on it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::boost::detail {

// One uniform value in [0, 1): the next 64-bit word shifted right by 11, times 2^-53.
inline double uniform_unit(core::ChaChaRng& rng) {
  return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
}

class StageRows {
 public:
  // x is copied column-major once: every stage tree and every full-data prediction reads it.
  StageRows(core::MatrixView x, double subsample);

  core::MatrixView full() const { return full_; }
  std::size_t sample_size() const { return m_; }

  // The stage's tree on its rows: with subsample below 1.0, the first m entries of a fresh
  // Fisher–Yates shuffle of 0..n-1 (draws from rng); otherwise every row in order, no draw.
  // The targets are r at the same rows.
  Result<tree::FittedRegressionTree, core::MlError> fit_tree(const tree::TreeConfig& config,
                                                             std::span<const double> r,
                                                             core::ChaChaRng& rng);

 private:
  std::vector<double> columns_;  // column-major copy of x
  core::MatrixView full_;
  std::size_t m_;
  bool sampling_;
  std::vector<std::size_t> order_;
  std::vector<double> stage_x_, stage_r_;
};

// The checks every classic regressor fit opens with: check_x_y, the constraint count, the
// counts.
Result<void, core::MlError> check_regressor_fit(core::MatrixView x, core::VectorView y,
                                                const std::optional<std::vector<std::int8_t>>& mc,
                                                std::int64_t n_estimators, std::int64_t max_depth,
                                                std::int64_t min_samples_split);

double mean_of(core::VectorView y);

}  // namespace verided::ml::boost::detail
