// What the forests, extra trees and bagging share: the owned column-major copy every member
// reads, the class list, the column check of predict, the walk of a
// member tree through its own columns, and the combination of member outputs by row chunks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::ensemble::detail {

using core::MatrixView;
using core::MlError;
using core::VectorView;

// X copied once, column by column, so a member gathering its rows of one column reads one
// contiguous run.
struct ColumnMajorCopy {
  std::vector<double> values;
  std::size_t rows = 0, cols = 0;
  explicit ColumnMajorCopy(MatrixView x);
  double operator()(std::size_t i, std::size_t j) const { return values[j * rows + i]; }
  const double* column(std::size_t j) const { return values.data() + j * rows; }
};

// The chosen rows of the chosen columns, column-major (rows.size() × features.size()), and a
// view of it the tree fits read without another copy.
struct Gathered {
  std::vector<double> values;
  MatrixView view;
};
Gathered gather(const ColumnMajorCopy& x, std::span<const std::size_t> rows,
                std::span<const std::size_t> features);
// 0 .. cols-1: the feature list of a member that reads every column.
std::vector<std::size_t> every_column(std::size_t cols);

// The classes of the members' labels: the library's one class index (each distinct label a
// class, ascending numerically).
using ClassList = core::ClassIndex;

// ShapeMismatch "{} features" (fitted) / "{} features" (given) unless the counts agree.
Result<void, MlError> check_columns(std::size_t fitted, MatrixView x);

// A count from a configuration must not be negative (InvalidParameter "must be >= 0, got {}");
// an absent one passes.
Result<void, MlError> check_count(std::string_view name, std::optional<std::int64_t> value);

// The column subset size: max_features when given, else ceil(sqrt(cols)), at most cols.
std::size_t subset_size(std::optional<std::int64_t> max_features, std::size_t cols);

// Round half away from zero, then to an unsigned count with saturation (NaN and negatives
// give 0).
std::uint64_t rounded_count(double value);

// Walks one row from the root of a flat node array; a split's feature is a position in
// `features`, the column of x it reads. At most the threshold goes left, NaN goes right.
double walk(std::span<const tree::TreeNode> nodes, MatrixView x, std::size_t row,
            std::span<const std::size_t> features);

// The position of the largest entry, the first one on ties (so a class label is the arg-max
// of the shares or sums it came from, as the reference reads them); a NaN never wins.
std::size_t first_argmax(std::span<const double> values);

// Calls block(begin, end) for consecutive row blocks on the data-parallel pool. Each block
// writes only its own rows, so the result does not depend on the thread count.
template <class F>
void for_row_blocks(std::size_t rows, F&& block);
void run_row_blocks(std::size_t rows, void (*call)(void*, std::size_t, std::size_t), void* f);
template <class F>
void for_row_blocks(std::size_t rows, F&& block) {
  run_row_blocks(
      rows,
      [](void* f, std::size_t begin, std::size_t end) { (*static_cast<F*>(f))(begin, end); },
      &block);
}

// Rows [begin, end) of x.
MatrixView row_range(MatrixView x, std::size_t begin, std::size_t end);

// The rows of x are taken in chunks; within a chunk every member walks all of the chunk's
// rows, so that a member's nodes, once read into the cache, serve many rows. The members
// run in parallel on the data-parallel pool, predict(member, rows, out) writing only the
// member's own output (one value per row of `rows`, a view of the chunk); combine(m, begin,
// out) then takes the outputs on the calling thread in member order, so the result does not
// depend on the thread count.
void run_members(std::size_t members, void (*call)(void*, std::size_t), void* f);
std::size_t chunk_rows(std::size_t members);
template <class Member, class Predict, class Combine>
void by_member_chunks(const std::vector<Member>& members, MatrixView x, Predict predict,
                      Combine combine) {
  const std::size_t chunk = chunk_rows(members.size());
  std::vector<std::vector<double>> outputs(members.size());
  for (std::size_t begin = 0; begin < x.rows; begin += chunk) {
    const std::size_t end = std::min(x.rows, begin + chunk);
    const MatrixView rows = row_range(x, begin, end);
    auto task = [&](std::size_t m) {
      outputs[m].resize(end - begin);
      predict(members[m], rows, std::span<double>(outputs[m]));
    };
    run_members(
        members.size(),
        [](void* f, std::size_t m) { (*static_cast<decltype(task)*>(f))(m); }, &task);
    for (std::size_t m = 0; m < members.size(); ++m) {
      combine(m, begin, std::span<const double>(outputs[m]));
    }
  }
}

// Member predictions combined per row in member order: the mean (NaN without members).
template <class Member, class Predict>
std::vector<double> mean_of_members(const std::vector<Member>& members, MatrixView x,
                                    Predict predict) {
  std::vector<double> out(x.rows, 0.0);
  by_member_chunks(members, x, predict,
                   [&](std::size_t, std::size_t begin, std::span<const double> values) {
                     for (std::size_t r = 0; r < values.size(); ++r) out[begin + r] += values[r];
                   });
  const double count = static_cast<double>(members.size());
  for (double& v : out) v /= count;
  return out;
}

// Vote fractions, rows × classes, row-major: one vote per member at the class its prediction
// equals; predictions matching no class add nothing; then divided by the member count (0/0
// NaN without members). Each member's predictions are turned into class positions (−1: no
// class) in its own task.
template <class Member, class Predict>
core::Matrix vote_fractions(const std::vector<Member>& members, const ClassList& classes,
                            MatrixView x, Predict predict) {
  core::Matrix votes(x.rows, classes.size(), 0.0);
  auto to_classes = [&](const Member& member, MatrixView rows, std::span<double> out) {
    predict(member, rows, out);
    for (double& v : out) {
      const auto c = classes.find(v);
      v = c ? static_cast<double>(*c) : -1.0;
    }
  };
  by_member_chunks(members, x, to_classes,
                   [&](std::size_t, std::size_t begin, std::span<const double> codes) {
                     for (std::size_t r = 0; r < codes.size(); ++r) {
                       if (codes[r] >= 0.0) votes(begin + r, static_cast<std::size_t>(codes[r])) += 1.0;
                     }
                   });
  const double count = static_cast<double>(members.size());
  for (double& v : votes.values()) v /= count;
  return votes;
}

// The class of each row's largest fraction (first_argmax).
std::vector<double> classes_of(const core::Matrix& fractions, const ClassList& classes);

// Each row's leaf class fractions of `tree` over `classes` (rows × classes), times weight,
// added into out; a class of the tree that is not in `classes` adds nothing.
void add_class_fractions(const tree::FittedClassificationTree& tree, const ClassList& classes,
                         MatrixView x, double weight, core::Matrix& out);

// A weighted vote of whole-input trees: for the first min(trees, weights) trees, tree m adds
// weights[m] to the class its label matches (no match: nothing); each row then takes the
// class of its largest sum (first_argmax). A tree's error is returned unchanged.
Result<std::vector<double>, MlError> weighted_vote(
    std::span<const tree::FittedClassificationTree> trees, std::span<const double> weights,
    const ClassList& classes, MatrixView x);
// The sums of that vote, rows × classes.
Result<core::Matrix, MlError> weighted_vote_sums(
    std::span<const tree::FittedClassificationTree> trees, std::span<const double> weights,
    const ClassList& classes, MatrixView x);

}  // namespace verided::ml::ensemble::detail
