// ColumnTransformer: a different transformer for each chosen group of columns, the
// transformed blocks side by side in entry order, optionally followed by the columns no
// entry used (ascending). Fitting runs the entries on the data-parallel pool; transforming
// runs them in order on the calling thread. Also the two matrix operations the composite
// transformers share, select_columns and hstack.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/dataset.hpp"
#include "ml/pipeline/dyn_transformer.hpp"

namespace verided::ml::pipeline {

using core::Matrix;

struct ByIndex {
  std::vector<std::size_t> positions;
};
struct ByName {
  std::vector<std::string> names;
};
using ColumnSelector = std::variant<ByIndex, ByName>;

class FittedColumnTransformer;

class ColumnTransformer {
 public:
  struct Entry {
    std::string name;
    std::unique_ptr<DynTransformer> transformer;
    ColumnSelector selector;
  };

  // `jobs` < 0 fits in parallel when the pool has more than one thread, >= 2 always, 0 or 1
  // one entry after another; it never limits the pool's thread count.
  ColumnTransformer(std::vector<Entry> transformers, bool remainder_passthrough, std::int32_t jobs = -1);
  ColumnTransformer(const ColumnTransformer& other);
  ColumnTransformer& operator=(const ColumnTransformer& other);
  ColumnTransformer(ColumnTransformer&&) = default;
  ColumnTransformer& operator=(ColumnTransformer&&) = default;

  const std::vector<Entry>& transformers() const { return transformers_; }
  bool remainder_passthrough() const { return remainder_; }
  std::int32_t jobs() const { return jobs_; }

  // Every selector is resolved before any transformer runs; every entry runs even when
  // another fails, and the first failed entry in entry order is reported.
  Result<std::pair<FittedColumnTransformer, DataSet>, MlError> fit_transform(
      const DataSet& x, std::optional<core::VectorView> y) const;

 private:
  std::vector<Entry> transformers_;
  bool remainder_ = false;
  std::int32_t jobs_ = -1;
};

class FittedColumnTransformer {
 public:
  struct Entry {
    std::string name;
    std::unique_ptr<DynTransformer> transformer;
    std::vector<std::size_t> columns;  // resolved at fit
  };

  FittedColumnTransformer(std::vector<Entry> fitted, std::vector<std::size_t> remainder_columns,
                          std::size_t n_features_in, bool remainder_passthrough);

  const std::vector<Entry>& fitted() const { return fitted_; }
  const std::vector<std::size_t>& remainder_columns() const { return remainder_columns_; }
  std::size_t n_features_in() const { return n_features_in_; }

  // ShapeMismatch "{} features" (fitted) / "{} features" (given) for another column count.
  Result<DataSet, MlError> transform(const DataSet& x) const;

 private:
  std::vector<Entry> fitted_;
  std::vector<std::size_t> remainder_columns_;
  std::size_t n_features_in_ = 0;
  bool remainder_ = false;
};

// A dense data set without names whose column j is column positions[j] of x (repeats
// allowed). REQUIRES: positions below x's feature count. A sparse x is refused with the
// dense-input error.
Result<DataSet, MlError> select_columns(const DataSet& x, const std::vector<std::size_t>& positions);

// The blocks side by side; the row count is the first block's (0 without blocks), another
// row count is ShapeMismatch "{} samples" / "{} samples".
Result<Matrix, MlError> hstack(const std::vector<Matrix>& blocks);

// Whether a composite with this `jobs` setting fits its parts on the data-parallel pool.
bool fits_in_parallel(std::int32_t jobs);
// A transformer's output made dense (DataSet::to_dense) and taken as its matrix.
Result<Matrix, MlError> dense_block(DataSet output);

}  // namespace verided::ml::pipeline
