/*
 * Splits a data set by columns, runs a transformer on each share and joins the dense results side
 * by side. Fitting turns the selectors into column positions first, then fits each entry on its
 * own copy of the columns, one after another or in parallel, and stacks the outputs in entry
 * order, with unclaimed columns last if they are passed through. The fitted object keeps those
 * positions, so transform repeats the same selection and stacking without looking at names again.
 * Failures come back as error results, and no partial output is returned.
 */
#include "ml/pipeline/column_transformer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ml/core/parallel_map.hpp"

namespace verided::ml::pipeline {

namespace {

using Resolved = std::vector<std::size_t>;

// Positions come back in the selector's order, with repeats kept, so a column listed twice is
// selected twice. Every position returned is below n_features, which select_columns relies on.
Result<Resolved, MlError> resolve(const ColumnSelector& selector, const DataSet& x) {
  const std::size_t n_features = x.n_features();
  if (const auto* by_index = std::get_if<ByIndex>(&selector)) {
    for (std::size_t position : by_index->positions) {
      if (position >= n_features) {
        return unexpected(MlError::invalid_input(
            fmt::format("column index {} out of range (n_features={})", position, n_features)));
      }
    }
    return by_index->positions;
  }
  const auto& names = x.feature_names();
  if (!names) {
    return unexpected(MlError::invalid_input("selecting columns by name requires input with feature names"));
  }
  Resolved out;
  for (const auto& wanted : std::get<ByName>(selector).names) {
    // With duplicate feature names the first match wins.
    const auto found = std::find(names->begin(), names->end(), wanted);
    if (found == names->end()) {
      return unexpected(MlError::invalid_input(fmt::format("feature name '{}' not found", wanted)));
    }
    out.push_back(static_cast<std::size_t>(found - names->begin()));
  }
  return out;
}

}  // namespace

// 0 and 1 mean sequential, 2 or more parallel, and a negative value parallel only if more than one
// thread is available. The number acts purely as a switch: it is not passed on to parallel_map.
bool fits_in_parallel(std::int32_t jobs) {
  if (jobs < 0) return core::parallel_thread_count() > 1;
  return jobs >= 2;
}

// Transformers may return sparse output, while hstack takes dense matrices only.
Result<Matrix, MlError> dense_block(DataSet output) {
  auto dense = output.to_dense();
  if (!dense) return unexpected(dense.error());
  return std::move(*dense).expect_dense();
}

ColumnTransformer::ColumnTransformer(std::vector<Entry> transformers, bool remainder_passthrough,
                                     std::int32_t jobs)
    : transformers_(std::move(transformers)), remainder_(remainder_passthrough), jobs_(jobs) {}

// Entries own their transformers, so a copy has to clone each one.
ColumnTransformer::ColumnTransformer(const ColumnTransformer& other)
    : remainder_(other.remainder_), jobs_(other.jobs_) {
  transformers_.reserve(other.transformers_.size());
  for (const auto& e : other.transformers_) {
    transformers_.push_back({e.name, e.transformer->clone_box(), e.selector});
  }
}

ColumnTransformer& ColumnTransformer::operator=(const ColumnTransformer& other) {
  // All clones are made in the temporary first, so an exception while cloning leaves this object
  // unchanged.
  if (this != &other) *this = ColumnTransformer(other);
  return *this;
}

Result<std::pair<FittedColumnTransformer, DataSet>, MlError> ColumnTransformer::fit_transform(
    const DataSet& x, std::optional<core::VectorView> y) const {
  std::vector<Resolved> resolved;
  resolved.reserve(transformers_.size());
  for (const auto& entry : transformers_) {
    auto columns = resolve(entry.selector, x);
    if (!columns) return unexpected(columns.error());
    resolved.push_back(std::move(*columns));
  }
  const std::size_t n_features = x.n_features();
  // Entries may overlap; a column is left over only if no entry names it. With 4 features and
  // entries {2, 0} and {2}, the remainder is {1, 3} and the output columns are 2, 0, 2, 1, 3 if
  // the transformers keep theirs.
  std::vector<bool> used(n_features, false);
  for (const auto& columns : resolved) {
    for (std::size_t c : columns) used[c] = true;
  }
  std::vector<std::size_t> remainder;
  for (std::size_t c = 0; c < n_features; ++c) {
    if (!used[c]) remainder.push_back(c);
  }

  using Outcome = Result<DynTransformer::FitTransformed, MlError>;
  // May run on several threads at once, so it only reads the captured state, and each call uses
  // just the transformer of its own entry.
  auto fit_entry = [&](std::size_t i) -> Result<Outcome, MlError> {
    auto sub = select_columns(x, resolved[i]);
    // The failure is wrapped as a value of the outer Result. Returned bare, it would count as a
    // failure of the mapping itself, and the sequential loop below dereferences the outer Result
    // unchecked.
    if (!sub) return Outcome(unexpected(sub.error()));
    return transformers_[i].transformer->dyn_fit_transform(*sub, y);
  };
  // Each entry's outcome is kept so that every entry runs and the first failure in entry
  // order is the one reported, whichever order the tasks finished in.
  std::vector<Outcome> outcomes;
  if (fits_in_parallel(jobs_)) {
    auto mapped = core::parallel_map(transformers_.size(), fit_entry);
    if (!mapped) return unexpected(mapped.error());
    outcomes = std::move(*mapped);
  } else {
    for (std::size_t i = 0; i < transformers_.size(); ++i) outcomes.push_back(*fit_entry(i));
  }

  std::vector<FittedColumnTransformer::Entry> fitted;
  std::vector<Matrix> blocks;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // Fit and densify errors are checked together per entry, so a densify failure in entry 0 is
    // reported ahead of a fit failure in entry 1.
    if (!outcomes[i]) return unexpected(outcomes[i].error());
    auto& [transformer, output] = *outcomes[i];
    auto block = dense_block(std::move(output));
    if (!block) return unexpected(block.error());
    blocks.push_back(std::move(*block));
    fitted.push_back({transformers_[i].name, std::move(transformer), resolved[i]});
  }
  if (remainder_ && !remainder.empty()) {
    auto rest = select_columns(x, remainder);
    if (!rest) return unexpected(rest.error());
    // Dereferenced unchecked because select_columns returns a dense set on success.
    blocks.push_back(*std::move(*rest).expect_dense());
  }
  auto stacked = hstack(blocks);
  if (!stacked) return unexpected(stacked.error());
  // The remainder positions are stored even when they are dropped; the flag decides whether
  // transform uses them.
  return std::pair{FittedColumnTransformer(std::move(fitted), std::move(remainder), n_features, remainder_),
                   DataSet::dense(std::move(*stacked))};
}

FittedColumnTransformer::FittedColumnTransformer(std::vector<Entry> fitted,
                                                 std::vector<std::size_t> remainder_columns,
                                                 std::size_t n_features_in, bool remainder_passthrough)
    : fitted_(std::move(fitted)),
      remainder_columns_(std::move(remainder_columns)),
      n_features_in_(n_features_in),
      remainder_(remainder_passthrough) {}

Result<DataSet, MlError> FittedColumnTransformer::transform(const DataSet& x) const {
  // Only the column count is compared, so callers must supply columns in the order used at fit.
  if (x.n_features() != n_features_in_) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features_in_),
                                              fmt::format("{} features", x.n_features())));
  }
  std::vector<Matrix> blocks;
  for (const auto& entry : fitted_) {
    auto sub = select_columns(x, entry.columns);
    if (!sub) return unexpected(sub.error());
    auto output = entry.transformer->dyn_transform(*sub);
    if (!output) return unexpected(output.error());
    auto block = dense_block(std::move(*output));
    if (!block) return unexpected(block.error());
    blocks.push_back(std::move(*block));
  }
  if (remainder_ && !remainder_columns_.empty()) {
    auto rest = select_columns(x, remainder_columns_);
    if (!rest) return unexpected(rest.error());
    blocks.push_back(*std::move(*rest).expect_dense());
  }
  auto stacked = hstack(blocks);
  if (!stacked) return unexpected(stacked.error());
  return DataSet::dense(std::move(*stacked));
}

// Positions are not range-checked here: callers must keep them below the column count. The values
// are copied, and x's feature names are not passed on.
Result<DataSet, MlError> select_columns(const DataSet& x, const std::vector<std::size_t>& positions) {
  const Matrix* values = x.dense_values();
  if (!values) {
    return unexpected(MlError::invalid_input("expected dense dataset, got sparse — call to_dense() first"));
  }
  Matrix out(values->rows(), positions.size());
  for (std::size_t i = 0; i < values->rows(); ++i) {
    for (std::size_t j = 0; j < positions.size(); ++j) out(i, j) = (*values)(i, positions[j]);
  }
  return DataSet::dense(std::move(out));
}

// The first block sets the row count that the others must match. An empty list gives a 0 by 0
// matrix.
Result<Matrix, MlError> hstack(const std::vector<Matrix>& blocks) {
  const std::size_t rows = blocks.empty() ? 0 : blocks[0].rows();
  std::size_t cols = 0;
  for (const auto& block : blocks) {
    if (block.rows() != rows) {
      return unexpected(MlError::shape_mismatch(fmt::format("{} samples", rows),
                                                fmt::format("{} samples", block.rows())));
    }
    cols += block.cols();
  }
  Matrix out(rows, cols);
  std::size_t offset = 0;
  for (const auto& block : blocks) {
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < block.cols(); ++j) out(i, offset + j) = block(i, j);
    }
    // Blocks of 2 and 3 columns start at offsets 0 and 2, filling all 5.
    offset += block.cols();
  }
  return out;
}

}  // namespace verided::ml::pipeline
