/*
 * Fits boosted histogram trees for regression and classification and evaluates the fitted models.
 * Both fits validate their input, bin the matrix once, then repeat a cycle: gradients from the
 * running scores f, a tree grown on them, and the tree's scaled output added back to f for the
 * next round. A model keeps the bin layouts beside its trees because the trees compare bin codes,
 * so new rows must be coded with the layouts used in training. It also keeps the starting scores
 * and the learning rate, so prediction repeats the additions that training made.
 */
#include "ml/boost/hist_boosting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "internal/stages.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/parallel_map.hpp"

namespace verided::ml::boost {

namespace {

using verided::core::text_forms::float_display;

// Rows per task of the parallel prediction.
constexpr std::size_t kPredictBlock = 512;

// Returns the first failure in this order. Both fits call it before converting the counts to
// unsigned types, where a negative number would turn into a huge one.
Result<void, MlError> check_counts(std::int64_t max_iter, std::int64_t max_depth,
                                   std::int64_t min_samples_leaf, std::int64_t max_bins) {
  if (auto ok = core::check_count("max_iter", max_iter); !ok) return ok;
  if (auto ok = core::check_count("max_depth", max_depth); !ok) return ok;
  if (auto ok = core::check_count("min_samples_leaf", min_samples_leaf); !ok) return ok;
  // Bins are bytes: a budget of 256 or more cannot be kept, and fewer than 2 cannot split.
  return core::check_param_range("max_bins", static_cast<double>(max_bins), 2.0, 255.0);
}

Result<void, MlError> check_rate(const char* name, double rate) {
  // Phrased as the accepted range so that NaN, which fails both comparisons, is refused.
  if (rate >= 0.0 && rate <= 1.0) return {};
  return unexpected(MlError::invalid_parameter(
      name, fmt::format("must be in [0, 1], got {}", float_display(rate))));
}

// Has to pass before bin_rows runs: that reads one column per fitted layout and would run past the
// columns of a narrower matrix.
Result<void, MlError> check_columns(std::size_t fitted, std::size_t given) {
  if (fitted == given) return {};
  return unexpected(MlError::shape_mismatch(fmt::format("{} features", fitted),
                                            fmt::format("{} features", given)));
}

std::size_t ceil_count(double v) {
  // Rounding up makes any positive fraction of a row count as a whole one, so 2.4 gives 3. A plain
  // conversion of a double outside the integer's range would be undefined, hence the saturating
  // cast.
  return static_cast<std::size_t>(verided::core::saturating_cast<std::uint64_t>(std::ceil(v)));
}

// The rows' bins under the fitted layouts, row-major (one byte per feature).
void bin_rows(MatrixView x, std::span<const FeatureBins> layouts, std::size_t begin,
              std::size_t end, std::vector<std::uint8_t>& out) {
  const std::size_t d = layouts.size();
  // The output starts at row begin, not row 0: in a block that begins at 512, row 600 with 10
  // features starts at byte 880.
  out.resize((end - begin) * d);
  for (std::size_t i = begin; i < end; ++i) {
    for (std::size_t f = 0; f < d; ++f) out[(i - begin) * d + f] = layouts[f].bin_of(x(i, f));
  }
}

HistGrowth growth_of(std::int64_t max_depth, std::int64_t min_samples_leaf, double l2,
                     std::optional<std::vector<std::uint8_t>> monotone) {
  return {static_cast<std::size_t>(max_depth), static_cast<std::size_t>(min_samples_leaf), l2,
          std::move(monotone)};
}

}  // namespace

Result<std::vector<double>, MlError> FittedHistGradientBoostingRegressor::predict(
    MatrixView x) const {
  if (auto ok = check_columns(n_features_, x.cols); !ok) return unexpected(ok.error());
  // Rounds up so that a partial last block is included: 1000 rows make 2 blocks, the second with
  // 488 rows.
  const std::size_t blocks = (x.rows + kPredictBlock - 1) / kPredictBlock;
  auto parts = core::parallel_map(blocks, [&](std::size_t b) -> Result<std::vector<double>, MlError> {
    const std::size_t begin = b * kPredictBlock, end = std::min(x.rows, begin + kPredictBlock);
    // Buffers are local to the task, so blocks share only data that they read.
    std::vector<std::uint8_t> bins;
    bin_rows(x, feature_bins_, begin, end, bins);
    const std::size_t d = feature_bins_.size();
    std::vector<double> out(end - begin);
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::span<const std::uint8_t> row(bins.data() + i * d, d);
      // Adds the trees to the base score in the order they were grown, as the fit did with f;
      // floating-point sums depend on that order.
      double p = base_score_;
      for (const auto& tree : trees_) p += tree.predict_binned(row) * learning_rate_;
      out[i] = p;
    }
    return out;
  });
  if (!parts) return unexpected(parts.error());
  std::vector<double> out;
  out.reserve(x.rows);
  // Relies on the parts being in block order, which is what puts the predictions back in row
  // order.
  for (const auto& part : *parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Result<std::vector<double>, MlError> FittedHistGradientBoostingClassifier::raw_scores(
    MatrixView x) const {
  if (auto ok = check_columns(n_features_, x.cols); !ok) return unexpected(ok.error());
  // c is the number of score columns, not of classes: one when there are two classes, otherwise
  // one per class.
  const std::size_t n = x.rows, c = init_scores_.size(), d = feature_bins_.size();
  std::vector<std::uint8_t> bins;
  bin_rows(x, feature_bins_, 0, n, bins);
  std::vector<double> f(n * c);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(init_scores_.begin(), init_scores_.end(), f.begin() + static_cast<std::ptrdiff_t>(i * c));
  }
  for (std::size_t k = 0; k < c; ++k) {
    // One tree runs over all rows before the next starts, yet each score still receives its
    // column's trees in training order.
    for (const auto& tree : trees_[k]) {
      for (std::size_t i = 0; i < n; ++i) {
        f[i * c + k] += tree.predict_binned({bins.data() + i * d, d}) * learning_rate_;
      }
    }
  }
  return f;
}

std::optional<Result<std::vector<double>, MlError>>
FittedHistGradientBoostingClassifier::binary_scores(MatrixView x) const {
  // An empty optional says that the model has no single score per row; a failure to compute one is
  // reported by the inner Result instead.
  if (classes_.size() != 2) return std::nullopt;
  return raw_scores(x);
}

Result<Matrix, MlError> FittedHistGradientBoostingClassifier::predict_proba(MatrixView x) const {
  auto scores = raw_scores(x);
  if (!scores) return unexpected(scores.error());
  std::vector<double>& f = *scores;
  const std::size_t n = x.rows, c = init_scores_.size();
  if (classes_.size() == 2) {
    Matrix proba(n, 2);
    for (std::size_t i = 0; i < n; ++i) {
      // The single score is the log-odds of the second class, so q belongs in column 1, and a
      // score of 0 gives 0.5 to both. For a score far below zero exp overflows to infinity and q
      // becomes 0, not NaN.
      const double q = 1.0 / (std::exp(-f[i]) + 1.0);
      proba(i, 1) = q;
      proba(i, 0) = 1.0 - q;
    }
    return proba;
  }
  // Works in place on this call's own scores, which are row-major with c values to a row, the
  // order the copy below passes on to the matrix.
  softmax_rows(f, c);
  Matrix proba(n, c);
  std::copy(f.begin(), f.end(), proba.values().begin());
  return proba;
}

Result<std::vector<double>, MlError> FittedHistGradientBoostingClassifier::predict(
    MatrixView x) const {
  auto proba = predict_proba(x);
  if (!proba) return unexpected(proba.error());
  return labels_of_largest(*proba, classes_);
}

Result<FittedHistGradientBoostingRegressor, MlError> fit_hist_gradient_boosting_regressor(
    const HistGradientBoostingRegressorConfig& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  const std::size_t n = x.rows, d = x.cols;
  // Checked here because tree growth accepts a list of another length and treats features beyond
  // its end as unconstrained.
  if (config.monotone_constraints && config.monotone_constraints->size() != d) {
    return unexpected(MlError::invalid_parameter(
        "monotone_constraints", fmt::format("length {} does not match n_features {}",
                                            config.monotone_constraints->size(), d)));
  }
  if (config.goss) {
    if (auto ok = check_rate("top_rate", config.goss->top_rate); !ok) return unexpected(ok.error());
    if (auto ok = check_rate("other_rate", config.goss->other_rate); !ok) {
      return unexpected(ok.error());
    }
    // Each rate can be valid alone while the pair is not: 0.7 and 0.5 would ask for more rows than
    // there are.
    const double sum = config.goss->top_rate + config.goss->other_rate;
    if (sum > 1.0) {
      return unexpected(MlError::invalid_parameter(
          "top_rate + other_rate", fmt::format("must be <= 1.0, got {}", float_display(sum))));
    }
  }
  if (auto ok = check_counts(config.max_iter, config.max_depth, config.min_samples_leaf,
                             config.max_bins);
      !ok) {
    return unexpected(ok.error());
  }
  // The cast to a byte keeps its value only because check_counts has limited max_bins.
  BinnedData binned = bin_features(x, static_cast<std::uint8_t>(config.max_bins), config.uniform_bins);
  const double base_score = detail::mean_of(y);
  std::vector<double> f(n, base_score), g(n), h(n);

  double factor = 1.0;
  std::size_t top_n = 0, other_n = 0;
  if (config.goss) {
    const auto [top_rate, other_rate] = *config.goss;
    // The drawn rows stand for all rows outside the top group, so they are weighted up: rates 0.2
    // and 0.1 give (1 - 0.2) / 0.1 = 8. With other_rate 0 nothing is drawn, and 1.0 avoids a
    // division by zero.
    factor = other_rate > 0.0 ? (1.0 - top_rate) / other_rate : 1.0;
    // Both shares round up: 24 rows at 0.2 and 0.1 give 5 top rows and 3 others. top_n is capped
    // at n because it is an offset into order.
    top_n = std::min(ceil_count(top_rate * static_cast<double>(n)), n);
    other_n = ceil_count(other_rate * static_cast<double>(n));
  }
  // Created once, before the loop, so that successive iterations continue one stream; seeding
  // inside the loop would repeat the same draws.
  auto rng = core::make_rng(config.random_state);
  const HistGrowth growth = growth_of(config.max_depth, config.min_samples_leaf,
                                      config.l2_regularization, config.monotone_constraints);
  const auto iterations = static_cast<std::size_t>(config.max_iter);
  std::vector<HistTree> trees;
  trees.reserve(iterations);
  std::vector<std::size_t> order(n), samples;
  for (std::size_t it = 0; it < iterations; ++it) {
    // Asked once per iteration, so a request waits for the current tree to finish; the trees grown
    // so far are discarded with the error.
    if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(it));
    // Derivatives of half the squared error. Both arrays are refilled on each iteration because
    // GOSS scales entries of them in place.
    for (std::size_t i = 0; i < n; ++i) {
      g[i] = f[i] - y[i];
      h[i] = 1.0;
    }
    // GOSS leaves samples shorter than n, so it is restored to all rows, which is also the set
    // used without GOSS.
    samples.resize(n);
    std::iota(samples.begin(), samples.end(), std::size_t{0});
    if (config.goss) {
      std::iota(order.begin(), order.end(), std::size_t{0});
      // Ranks rows by the size of the gradient, whatever its sign. Stability keeps tied rows in
      // row order, so equal gradients always lead to the same choice.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return std::abs(g[a]) > std::abs(g[b]); });
      // Rounding up twice can ask for too many: 3 rows at rates 0.5 and 0.5 want 2 and 2, but only
      // 1 is left after the top, so s is 1.
      const std::size_t m = n - top_n, s = std::min(m, other_n);
      // The rest (order[top_n..]) is partly shuffled in place: only its first s entries.
      for (std::size_t j = 0; j < s; ++j) {
        // Draw j picks among the m - j entries not yet taken and swaps the pick to position j, so
        // no row is drawn twice. With m = 20, j = 3 and r = 0.5, span is 17 and step is 8. The
        // upper bound keeps the swap inside the array even if the product rounds up to span.
        const double r = detail::uniform_unit(rng);
        const double span = static_cast<double>(m - j);
        const std::size_t step =
            std::min(static_cast<std::size_t>(verided::core::saturating_cast<std::uint64_t>(std::floor(r * span))),
                     m - j - 1);
        std::swap(order[top_n + j], order[top_n + j + step]);
      }
      // Gradient and hessian get the same factor, so a row weighs more in its leaf while its own
      // ratio of the two stays the same.
      for (std::size_t j = 0; j < s; ++j) {
        const std::size_t i = order[top_n + j];
        g[i] *= factor;
        h[i] *= factor;
      }
      // The top rows and the drawn rows lie next to each other at the front of order, so one range
      // covers both.
      samples.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top_n + s));
    }
    HistTree tree = grow_hist_tree(binned, g, h, samples, growth);
    // Updates every row, including those GOSS left out, because the next iteration ranks all
    // gradients again.
    for (std::size_t i = 0; i < n; ++i) f[i] += tree.predict_sample(binned, i) * config.learning_rate;
    trees.push_back(std::move(tree));
  }
  return FittedHistGradientBoostingRegressor(std::move(trees), std::move(binned.feature_bins),
                                             config.learning_rate, base_score, d);
}

Result<FittedHistGradientBoostingClassifier, MlError> fit_hist_gradient_boosting_classifier(
    const HistGradientBoostingClassifierConfig& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = check_counts(config.max_iter, config.max_depth, config.min_samples_leaf,
                             config.max_bins);
      !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows;
  EncodedLabels labels = encode_labels(y);
  const std::size_t k_classes = labels.classes.size();
  std::vector<double> init;
  // Two classes need one score, the log-odds of class index 1: 30 such rows out of 40 start at
  // log(30 / 10), about 1.1.
  if (k_classes == 2) {
    double pos = 0.0;
    for (std::size_t c : labels.index) pos += c == 1 ? 1.0 : 0.0;
    init = {std::log(pos / std::max(static_cast<double>(n) - pos, 1e-15))};
  } else {
    // Starts each class at the log of its share, so the first softmax gives back the shares
    // themselves: 0.5, 0.3 and 0.2 stay as they are.
    std::vector<double> counts(k_classes, 0.0);
    for (std::size_t c : labels.index) counts[c] += 1.0;
    for (double c : counts) init.push_back(std::log(std::max(c / static_cast<double>(n), 1e-15)));
  }
  const std::size_t columns = init.size();
  BinnedData binned = bin_features(x, static_cast<std::uint8_t>(config.max_bins), config.uniform_bins);
  std::vector<double> f(n * columns), g(n), h(n), proba;
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(init.begin(), init.end(), f.begin() + static_cast<std::ptrdiff_t>(i * columns));
  }
  const HistGrowth growth = growth_of(config.max_depth, config.min_samples_leaf,
                                      config.l2_regularization, std::nullopt);
  const auto iterations = static_cast<std::size_t>(config.max_iter);
  std::vector<std::vector<HistTree>> trees(columns);
  for (auto& column : trees) column.reserve(iterations);
  std::vector<std::size_t> all(n);
  std::iota(all.begin(), all.end(), std::size_t{0});
  for (std::size_t it = 0; it < iterations; ++it) {
    if (core::interrupt_requested()) return std::unexpected(core::interrupted_error(it));
    // Every column's gradients come from the scores at the start of the iteration: its K
    // trees are one step of the multinomial loss, not K steps in turn.
    proba = f;
    if (k_classes != 2) softmax_rows(proba, columns);
    for (std::size_t k = 0; k < columns; ++k) {
      for (std::size_t i = 0; i < n; ++i) {
        // With two classes there is one column, so f[i] is the row's score, and nothing has
        // changed it yet in this iteration.
        const double p = k_classes == 2 ? 1.0 / (1.0 + std::exp(-f[i])) : proba[i * columns + k];
        // Probability minus target: p = 0.7 gives -0.3 for a row of the class and 0.7 for any
        // other. The two-class target is index 1, the class whose log-odds init holds.
        g[i] = p - (labels.index[i] == (k_classes == 2 ? std::size_t{1} : k) ? 1.0 : 0.0);
        // p * (1 - p) becomes 0 once p rounds to 0 or 1. The floor keeps the hessian sum of a
        // non-empty node positive, so its leaf value does not divide by zero when the L2 term is
        // 0.
        h[i] = std::max(p * (1.0 - p), 1e-15);
      }
      HistTree tree = grow_hist_tree(binned, g, h, all, growth);
      for (std::size_t i = 0; i < n; ++i) {
        f[i * columns + k] += tree.predict_sample(binned, i) * config.learning_rate;
      }
      trees[k].push_back(std::move(tree));
    }
  }
  return FittedHistGradientBoostingClassifier(std::move(trees), std::move(binned.feature_bins),
                                              std::move(init), std::move(labels.classes),
                                              config.learning_rate, x.cols);
}

}  // namespace verided::ml::boost
