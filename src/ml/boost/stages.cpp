/*
 * Carries out the numeric work of a boosting stage. An initial constant comes from the targets,
 * residuals are taken against the current predictions, a tree is fitted to them on all rows or a
 * shuffled subset, and its leaves may then be rewritten. StageRows holds the row order that ties
 * these steps together: fit_tree leaves it behind and take_loss_steps reads it back, so the
 * rewrite must follow the fit of the same tree, before another fit reshuffles the rows.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/saturating.hpp"
#include "internal/stages.hpp"
#include "ml/boost/gbdt.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/linear/sgd_classifier.hpp"

namespace verided::ml::boost {

// The length of r sets how many entries are read, so y and f must be at least as long. With
// huber_delta 1, a difference of 3 gives 1 and one of -0.4 stays -0.4.
void pseudo_residuals(GbLoss loss, double huber_delta, VectorView y, std::span<const double> f,
                      std::span<double> r) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    const double d = y[i] - f[i];
    switch (loss) {
      case GbLoss::SquaredError:
        r[i] = d;
        break;
      case GbLoss::AbsoluteError:
        // A NaN on either side fails both comparisons and gives 0.
        r[i] = y[i] > f[i] ? 1.0 : (y[i] < f[i] ? -1.0 : 0.0);
        break;
      case GbLoss::Huber:
        // Without the NaN test, a NaN difference would fall to the other branch and come out as
        // -huber_delta.
        if (std::isnan(d) || std::abs(d) <= huber_delta) {
          r[i] = d;
        } else {
          r[i] = d > 0.0 ? huber_delta : -huber_delta;
        }
        break;
    }
  }
}

// Halves round away from zero: 10 rows at 0.25 give 2.5, hence 3. The lower bound of 1 is applied
// before the cap at n, so zero rows still give 0.
std::size_t row_sample_size(std::size_t n, double subsample) {
  const double wanted = std::round(static_cast<double>(n) * subsample);
  const auto m = verided::core::saturating_cast<std::uint64_t>(wanted);
  return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(m, 1), n));
}

namespace detail {

StageRows::StageRows(core::MatrixView x, double subsample)
    : columns_(x.rows * x.cols),
      m_(row_sample_size(x.rows, subsample)),
      sampling_(subsample < 1.0),
      order_(x.rows) {
  // Without sampling this identity order is never changed, and stage_rows hands it out whole.
  for (std::size_t i = 0; i < x.rows; ++i) order_[i] = i;
  for (std::size_t j = 0; j < x.cols; ++j) {
    for (std::size_t i = 0; i < x.rows; ++i) columns_[j * x.rows + i] = x(i, j);
  }
  // Entry (i, j) lies at j * rows + i. The view points into columns_, which must not be resized
  // from here on.
  full_ = core::MatrixView(columns_.data(), x.rows, x.cols, 1, static_cast<std::ptrdiff_t>(x.rows));
  if (sampling_) {
    stage_x_.resize(m_ * x.cols);
    stage_r_.resize(m_);
  }
}

Result<tree::FittedRegressionTree, core::MlError> StageRows::fit_tree(
    const tree::TreeConfig& config, std::span<const double> r, core::ChaChaRng& rng) {
  // Every boosting stage fits one tree here: the stage boundary of the ensembles.
  if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(0));
  if (!sampling_) return tree::fit_regression_tree(config, full_, core::VectorView(r));
  const std::size_t n = full_.rows, d = full_.cols;
  // Starting again from the identity makes the sample depend only on the generator's state, not on
  // the previous stage's order.
  for (std::size_t i = 0; i < n; ++i) order_[i] = i;
  linear::sgd::shuffle(rng, order_);
  for (std::size_t j = 0; j < d; ++j) {
    const double* column = columns_.data() + j * n;
    double* out = stage_x_.data() + j * m_;
    for (std::size_t k = 0; k < m_; ++k) out[k] = column[order_[k]];
  }
  // Same k, same row as in stage_x_, so features and targets stay paired.
  for (std::size_t k = 0; k < m_; ++k) stage_r_[k] = r[order_[k]];
  const core::MatrixView stage(stage_x_.data(), m_, d, 1, static_cast<std::ptrdiff_t>(m_));
  return tree::fit_regression_tree(config, stage, core::VectorView(stage_r_));
}

Result<void, core::MlError> check_regressor_fit(core::MatrixView x, core::VectorView y,
                                                const std::optional<std::vector<std::int8_t>>& mc,
                                                std::int64_t n_estimators, std::int64_t max_depth,
                                                std::int64_t min_samples_split) {
  if (auto ok = core::check_x_y(x, y); !ok) return ok;
  if (mc && mc->size() != x.cols) {
    return unexpected(core::MlError::invalid_parameter(
        "monotone_constraints",
        fmt::format("length {} does not match n_features {}", mc->size(), x.cols)));
  }
  if (auto ok = core::check_count("n_estimators", n_estimators); !ok) return ok;
  if (auto ok = core::check_count("max_depth", max_depth); !ok) return ok;
  return core::check_count("min_samples_split", min_samples_split);
}

double mean_of(core::VectorView y) {
  if (y.size == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size; ++i) sum += y[i];
  return sum / static_cast<double>(y.size);
}

// For {4, 1, 3, 2} the element at index 2 becomes 3 and the largest before it is 2: the result is
// 2 with `lower`, otherwise 2.5.
double median_of(std::span<double> values, bool lower) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  const double below = *std::max_element(values.begin(), middle);
  // Adding half the gap avoids the overflow that summing two huge values of one sign would cause.
  return lower ? below : below + (*middle - below) / 2.0;
}

double initial_prediction(GbLoss loss, core::VectorView y) {
  if (loss == GbLoss::SquaredError) return mean_of(y);
  // A copy is needed because median_of reorders its input.
  std::vector<double> values(y.size);
  for (std::size_t i = 0; i < y.size; ++i) values[i] = y[i];
  return median_of(values);
}

namespace {

// Expects a non-empty leaf, which with_leaf_steps ensures. For Huber with delta 2 and differences
// {0, 1, 10}, the median is 1, the deviations -1, 0 and 9 clip to a sum of 1, and the step is 1 +
// 1/3.
double loss_step(GbLoss loss, double huber_delta, std::span<const std::size_t> leaf,
                 core::VectorView y, std::span<const double> f, std::vector<double>& scratch) {
  scratch.clear();
  for (std::size_t i : leaf) scratch.push_back(y[i] - f[i]);
  // The lower middle value on even counts, as the reference's leaves take it.
  const double median = median_of(scratch, /*lower=*/true);
  if (loss == GbLoss::AbsoluteError) return median;
  double clipped = 0.0;
  for (std::size_t i : leaf) {
    const double d = y[i] - f[i] - median;
    clipped += std::abs(d) <= huber_delta ? d : std::copysign(huber_delta, d);
  }
  return median + clipped / static_cast<double>(leaf.size());
}

}  // namespace

void take_loss_steps(tree::FittedRegressionTree& tree, const StageRows& rows, GbLoss loss,
                     double huber_delta, core::VectorView y, std::span<const double> f,
                     std::vector<double>& scratch) {
  if (loss == GbLoss::SquaredError) return;
  // Walking the full matrix keeps the row numbers valid for y and f too, which the compacted stage
  // copy would not.
  tree = with_leaf_steps(tree, rows.full(), rows.stage_rows(),
                         [&](std::span<const std::size_t> leaf) {
                           return loss_step(loss, huber_delta, leaf, y, f, scratch);
                         });
}

std::vector<std::vector<std::size_t>> rows_by_leaf(const tree::FittedTree& tree,
                                                   core::MatrixView x,
                                                   std::span<const std::size_t> rows) {
  const auto nodes = tree.nodes();
  std::vector<std::vector<std::size_t>> by_leaf(nodes.size());
  for (std::size_t i : rows) {
    std::size_t p = 0;
    while (const auto* split = std::get_if<tree::TreeNode::Split>(&nodes[p].kind)) {
      // NaN compares false and goes right, as the tree's own walk does.
      p = x(i, split->feature) <= split->threshold ? split->left : split->right;
    }
    by_leaf[p].push_back(i);
  }
  return by_leaf;
}

}  // namespace detail
}  // namespace verided::ml::boost
