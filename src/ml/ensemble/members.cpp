/*
 * Gives the ensembles their common steps: copying training data column by column, cutting samples
 * out of it, checking counts and column numbers, walking trees, running work in parallel and
 * turning votes into classes. Training goes from ColumnMajorCopy through gather to a tree.
 * Prediction collects one score per row and class in a matrix, from which first_argmax picks a
 * label. The parallel runners take a plain function pointer and an untyped state pointer, so
 * results come back through that state.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/ensemble/internal/members.hpp"

namespace verided::ml::ensemble::detail {

// Entry (i, j) lands at j * rows + i, so a column is one contiguous run that gather can read
// without strides.
ColumnMajorCopy::ColumnMajorCopy(MatrixView x) : values(x.rows * x.cols), rows(x.rows), cols(x.cols) {
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) values[j * rows + i] = x(i, j);
  }
}

// Row indices may repeat, as in a bootstrap sample; each occurrence becomes its own row. Column j
// of the result is column features[j] of x.
Gathered gather(const ColumnMajorCopy& x, std::span<const std::size_t> rows,
                std::span<const std::size_t> features) {
  Gathered out;
  const std::size_t m = rows.size();
  out.values.resize(m * features.size());
  for (std::size_t j = 0; j < features.size(); ++j) {
    const double* column = x.column(features[j]);
    double* target = out.values.data() + j * m;
    for (std::size_t r = 0; r < m; ++r) target[r] = column[rows[r]];
  }
  // The view points into out.values and is valid only as long as that buffer. Neighbouring rows
  // are 1 apart and columns m apart; the max keeps the column stride at least 1 when no rows are
  // taken.
  out.view = MatrixView(out.values.data(), m, features.size(), 1,
                        static_cast<std::ptrdiff_t>(std::max<std::size_t>(m, 1)));
  return out;
}

std::vector<std::size_t> every_column(std::size_t cols) {
  std::vector<std::size_t> columns(cols);
  for (std::size_t j = 0; j < cols; ++j) columns[j] = j;
  return columns;
}

Result<void, MlError> check_columns(std::size_t fitted, MatrixView x) {
  if (x.cols == fitted) return {};
  return unexpected(MlError::shape_mismatch(fmt::format("{} features", fitted),
                                            fmt::format("{} features", x.cols)));
}

Result<void, MlError> check_count(std::string_view name, std::optional<std::int64_t> value) {
  if (!value) return {};
  return core::check_count(name, *value);
}

// Without a setting, 10 columns give ceil(3.16) = 4. A negative setting would wrap to a huge count
// and be capped to all columns, so callers check the sign first.
std::size_t subset_size(std::optional<std::int64_t> max_features, std::size_t cols) {
  const std::uint64_t k =
      max_features ? static_cast<std::uint64_t>(*max_features)
                   : ::verided::core::saturating_cast<std::uint64_t>(
                         std::ceil(std::sqrt(static_cast<double>(cols))));
  return static_cast<std::size_t>(std::min<std::uint64_t>(k, cols));
}

std::uint64_t rounded_count(double value) {
  return ::verided::core::saturating_cast<std::uint64_t>(std::round(value));
}

// Starts at node 0 and follows child indices until a leaf. Split columns are tree columns,
// translated through features into columns of x. A NaN value fails the comparison and goes right.
double walk(std::span<const tree::TreeNode> nodes, MatrixView x, std::size_t row,
            std::span<const std::size_t> features) {
  std::size_t at = 0;
  for (;;) {
    const auto& kind = nodes[at].kind;
    if (const auto* leaf = std::get_if<tree::TreeNode::Leaf>(&kind)) return leaf->value;
    const auto& split = std::get<tree::TreeNode::Split>(kind);
    at = x(row, features[split.feature]) <= split.threshold ? split.left : split.right;
  }
}

// Covers rows begin up to but not including end, without copying; begin must not exceed end, since
// the difference is unsigned.
MatrixView row_range(MatrixView x, std::size_t begin, std::size_t end) {
  return MatrixView(x.data + static_cast<std::ptrdiff_t>(begin) * x.row_stride, end - begin,
                    x.cols, x.row_stride, x.col_stride);
}

// Calls may overlap, so each member must write to its own place behind f. The value 0 is a
// placeholder for parallel_map.
void run_members(std::size_t members, void (*call)(void*, std::size_t), void* f) {
  auto done = core::parallel_map(members, [&](std::size_t m) -> Result<int, MlError> {
    call(f, m);
    return 0;
  });
  (void)done;
}

// Up to 16,384 rows a chunk, fewer for large ensembles, so that the members' outputs of one
// chunk stay within 2^21 values (16 MiB).
std::size_t chunk_rows(std::size_t members) {
  constexpr std::size_t kMostRows = 16384, kLeastRows = 512, kValues = std::size_t{1} << 21;
  // 100 members give 20971, cut to 16384; 1000 members give 2097. The inner max avoids a division
  // by zero.
  return std::clamp(kValues / std::max<std::size_t>(members, 1), kLeastRows, kMostRows);
}

// The strict comparison keeps the first of equal values. A leading NaN gives way to the first
// number, so {NaN, 0.1} yields 1; all NaN yields 0.
std::size_t first_argmax(std::span<const double> values) {
  std::size_t best = 0;
  for (std::size_t c = 1; c < values.size(); ++c) {
    if (values[c] > values[best] || (std::isnan(values[best]) && !std::isnan(values[c]))) best = c;
  }
  return best;
}

void run_row_blocks(std::size_t rows, void (*call)(void*, std::size_t, std::size_t), void* f) {
  constexpr std::size_t kBlock = 512;
  // Rounds up, so 1000 rows make two blocks, [0, 512) and [512, 1000); the min below trims the
  // last one.
  const std::size_t blocks = (rows + kBlock - 1) / kBlock;
  auto done = core::parallel_map(blocks, [&](std::size_t b) -> Result<int, MlError> {
    call(f, b * kBlock, std::min(rows, (b + 1) * kBlock));
    return 0;
  });
  (void)done;
}

std::vector<double> classes_of(const core::Matrix& fractions, const ClassList& classes) {
  std::vector<double> out(fractions.rows());
  for (std::size_t r = 0; r < fractions.rows(); ++r) {
    out[r] = classes.labels()[first_argmax(fractions.row(r))];
  }
  return out;
}

void add_class_fractions(const tree::FittedClassificationTree& tree, const ClassList& classes,
                         MatrixView x, double weight, core::Matrix& out) {
  const std::size_t width = classes.size();
  std::vector<std::size_t> to;
  for (double label : tree.classes()) {
    const auto c = classes.find(label);
    // A label the ensemble does not know is mapped to width, one past the last column.
    to.push_back(c ? *c : width);
  }
  tree.add_fractions(x, {}, to, width, weight, out.values());
}

Result<std::vector<double>, MlError> weighted_vote(
    std::span<const tree::FittedClassificationTree> trees, std::span<const double> weights,
    const ClassList& classes, MatrixView x) {
  auto scores = weighted_vote_sums(trees, weights, classes, x);
  if (!scores) return unexpected(scores.error());
  return classes_of(*scores, classes);
}

// Each tree adds its whole weight to the class it predicts. With weights 0.5, 0.3 and 0.4 voting
// A, B, B, the sums are 0.5 for A and 0.7 for B. Trees beyond the shorter of the two lists do not
// vote.
Result<core::Matrix, MlError> weighted_vote_sums(
    std::span<const tree::FittedClassificationTree> trees, std::span<const double> weights,
    const ClassList& classes, MatrixView x) {
  core::Matrix scores(x.rows, classes.size(), 0.0);
  const std::size_t voters = std::min(trees.size(), weights.size());
  for (std::size_t m = 0; m < voters; ++m) {
    auto predicted = trees[m].predict(x);
    if (!predicted) return unexpected(predicted.error());
    for (std::size_t r = 0; r < x.rows; ++r) {
      if (auto c = classes.find((*predicted)[r])) scores(r, *c) += weights[m];
    }
  }
  return scores;
}

}  // namespace verided::ml::ensemble::detail
