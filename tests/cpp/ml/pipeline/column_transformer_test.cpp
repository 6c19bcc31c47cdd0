/*
 * Checks a transformer that sends selected columns to separate transformers and joins their
 * outputs side by side, optionally followed by the columns nobody selected. A small centring
 * transformer stands in for real ones; its mode makes it widen its output, answer in sparse form
 * or fail, and a shared counter records how often fitting was started. The tests follow the data
 * from column selection through fitting to the joined matrix, then cover errors, thread counts and
 * copies.
 */
#include "ml/pipeline/column_transformer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "ml/core/parallel_map.hpp"

namespace verided::ml::pipeline {
namespace {

using core::SparseMatrix;

// Values are given row by row. There must be no more than rows * cols of them, because the copy
// writes straight into the matrix storage without a bounds check.
Matrix ct_rows(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

// Subtracts each column's training mean, optionally adding a column of the row sums; or
// fails; or answers in sparse form. Counts its fits.
class Centre final : public DynTransformer {
 public:
  enum class Mode { Dense, WithSums, Sparse, Fail };
  explicit Centre(Mode mode = Mode::Dense, std::atomic<int>* fits = nullptr) : mode_(mode), fits_(fits) {}

  Result<FitTransformed, MlError> dyn_fit_transform(const DataSet& x,
                                                     std::optional<core::VectorView>) const override {
    // Counted before the failure check, so a fit that fails is included in the total.
    if (fits_) ++*fits_;
    if (mode_ == Mode::Fail) return unexpected(MlError::numerical("cannot centre"));
    const Matrix& v = *x.dense_values();
    // The fitted state goes into a new object, since this method is const and the original must
    // stay unfitted. The counter is not handed on.
    auto fitted = std::make_unique<Centre>(mode_);
    fitted->means_.assign(v.cols(), 0.0);
    for (std::size_t i = 0; i < v.rows(); ++i) {
      for (std::size_t j = 0; j < v.cols(); ++j) fitted->means_[j] += v(i, j) / v.rows();
    }
    // Has to be set before the next call, because dyn_transform refuses to run on an unfitted
    // object.
    fitted->fitted_ = true;
    auto out = fitted->dyn_transform(x);
    if (!out) return unexpected(out.error());
    return FitTransformed{std::move(fitted), std::move(*out)};
  }

  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override {
    if (!fitted_) return unexpected(MlError::not_fitted("Centre"));
    const Matrix& v = *x.dense_values();
    const std::size_t extra = mode_ == Mode::WithSums ? 1 : 0;
    Matrix out(v.rows(), v.cols() + extra);
    for (std::size_t i = 0; i < v.rows(); ++i) {
      for (std::size_t j = 0; j < v.cols(); ++j) {
        out(i, j) = v(i, j) - means_[j];
        // The sum uses the original values, not the centred ones, and builds on the output matrix
        // starting at zero.
        if (extra) out(i, v.cols()) += v(i, j);
      }
    }
    if (mode_ != Mode::Sparse) return DataSet::dense(std::move(out));
    // The offsets start with a single 0 and gain one entry per row, so a row without non-zeros
    // repeats the previous offset. A centred column -1, 0, 1 gives offsets 0, 1, 1, 2.
    SparseMatrix s{out.rows(), out.cols(), SparseMatrix::Order::RowMajor, {0}, {}, {}};
    for (std::size_t i = 0; i < out.rows(); ++i) {
      for (std::size_t j = 0; j < out.cols(); ++j) {
        if (out(i, j) != 0.0) {
          s.indices.push_back(j);
          s.data.push_back(out(i, j));
        }
      }
      s.indptr.push_back(s.indices.size());
    }
    return DataSet(DataSet::Sparse{std::move(s), std::nullopt});
  }

  std::unique_ptr<DynTransformer> clone_box() const override { return std::make_unique<Centre>(*this); }

 private:
  Mode mode_;
  // Not owned, so the counter must outlive the transformer. Clones made by clone_box share it, and
  // it is atomic because several entries may be fitted at the same time.
  std::atomic<int>* fits_;
  std::vector<double> means_;
  bool fitted_ = false;
};

// Five columns; column j of row i is 10·j + i.
DataSet five_columns(core::FeatureNames names = std::nullopt) {
  Matrix m(3, 5);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 5; ++j) m(i, j) = 10.0 * j + i;
  }
  return DataSet::dense(std::move(m), std::move(names));
}

// Entries are named t0, t1 and so on. The mode passed as second applies to entry 1 alone, so with
// a single selector it has no effect.
std::vector<ColumnTransformer::Entry> entries(std::vector<ColumnSelector> selectors,
                                              Centre::Mode second = Centre::Mode::Dense,
                                              std::atomic<int>* fits = nullptr) {
  std::vector<ColumnTransformer::Entry> out;
  for (std::size_t i = 0; i < selectors.size(); ++i) {
    out.push_back({"t" + std::to_string(i),
                   std::make_unique<Centre>(i == 1 ? second : Centre::Mode::Dense, fits), selectors[i]});
  }
  return out;
}

TEST(ColumnTransformerTest, BlocksInEntryOrderThenTheRemainder) {
  const DataSet x = five_columns();
  struct Case {
    bool passthrough;
    Centre::Mode second;
    Matrix expected;
  };
  // Entry 0 centres columns 0 and 2, entry 1 column 1; then columns 3 and 4 as they are.
  const Case cases[] = {
      {true, Centre::Mode::Dense, ct_rows(3, 5, {-1, -1, -1, 30, 40, 0, 0, 0, 31, 41, 1, 1, 1, 32, 42})},
      {false, Centre::Mode::Dense, ct_rows(3, 3, {-1, -1, -1, 0, 0, 0, 1, 1, 1})},
      // A sparse block is densified; a transformer may add columns.
      {false, Centre::Mode::Sparse, ct_rows(3, 3, {-1, -1, -1, 0, 0, 0, 1, 1, 1})},
      {false, Centre::Mode::WithSums, ct_rows(3, 4, {-1, -1, -1, 10, 0, 0, 0, 11, 1, 1, 1, 12})},
  };
  for (const auto& c : cases) {
    ColumnTransformer ct(entries({ByIndex{{0, 2}}, ByIndex{{1}}}, c.second), c.passthrough);
    auto fitted = ct.fit_transform(x, std::nullopt);
    ASSERT_TRUE(fitted) << fitted.error().message();
    EXPECT_EQ(*fitted->second.dense_values(), c.expected);
    EXPECT_FALSE(fitted->second.feature_names());
    // The unselected columns are recorded even when they are dropped from the output.
    EXPECT_EQ(fitted->first.remainder_columns(), (std::vector<std::size_t>{3, 4}));
    // transform replays the same columns through the fitted transformers.
    auto again = fitted->first.transform(x);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again->dense_values(), c.expected);
  }
}

TEST(ColumnTransformerTest, SelectorsByNameRepeatsAndNoEntries) {
  const DataSet named = five_columns(std::vector<std::string>{"a", "b", "b", "c", "d"});
  ColumnTransformer by_name(entries({ByName{{"b"}}, ByIndex{{0, 0}}}), false);
  auto fitted = by_name.fit_transform(named, std::nullopt);
  ASSERT_TRUE(fitted);
  // The name b belongs to columns 1 and 2; the first match is taken.
  EXPECT_EQ(fitted->first.fitted()[0].columns, std::vector<std::size_t>{1});
  // A column selected twice is passed on twice, which together with the named one makes three
  // output features.
  EXPECT_EQ(fitted->first.fitted()[1].columns, (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(fitted->second.n_features(), 3u);

  auto passthrough = ColumnTransformer({}, true).fit_transform(named, std::nullopt);
  ASSERT_TRUE(passthrough);
  EXPECT_EQ(*passthrough->second.dense_values(), *named.dense_values());
  auto dropped = ColumnTransformer({}, false).fit_transform(named, std::nullopt);
  ASSERT_TRUE(dropped);
  // With no entries and no passthrough nothing is left to join, and the result is 0 by 0: the row
  // count of the input is not kept.
  EXPECT_EQ(*dropped->second.dense_values(), Matrix(0, 0));
}

TEST(ColumnTransformerTest, ErrorsBeforeAnyTransformerRunsAndTheFirstFailureInOrder) {
  std::atomic<int> fits = 0;
  struct Case {
    std::vector<ColumnSelector> selectors;
    DataSet x;
    std::string message;
  };
  // Four equal offsets describe three empty rows, so this is a well-formed sparse matrix, refused
  // only for not being dense.
  const DataSet sparse(DataSet::Sparse{{3, 5, SparseMatrix::Order::RowMajor, {0, 0, 0, 0}, {}, {}}, std::nullopt});
  // In the first two cases entry 0 is valid and entry 1 is not. That the counter stays at 0 shows
  // that all selectors are resolved before the first fit starts.
  const Case cases[] = {
      {{ByIndex{{0}}, ByIndex{{5}}}, five_columns(), "invalid input: column index 5 out of range (n_features=5)"},
      {{ByIndex{{0}}, ByName{{"a"}}}, five_columns(), "invalid input: selecting columns by name requires input with feature names"},
      {{ByName{{"z"}}}, five_columns(std::vector<std::string>{"a", "b", "c", "d", "e"}),
       "invalid input: feature name 'z' not found"},
      {{ByIndex{{0}}}, sparse, "invalid input: expected dense dataset, got sparse — call to_dense() first"},
  };
  for (const auto& c : cases) {
    auto fitted = ColumnTransformer(entries(c.selectors, Centre::Mode::Dense, &fits), false).fit_transform(c.x, std::nullopt);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
  EXPECT_EQ(fits, 0);

  // Entry 1 fails; entries 0 and 2 still run; the failure is reported.
  for (std::int32_t jobs : {-1, 0, 4}) {
    // The counter is shared by all rounds, so it is reset for each job count.
    fits = 0;
    ColumnTransformer ct(entries({ByIndex{{0}}, ByIndex{{1}}, ByIndex{{2}}}, Centre::Mode::Fail, &fits), false, jobs);
    auto fitted = ct.fit_transform(five_columns(), std::nullopt);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error(), MlError::numerical("cannot centre"));
    EXPECT_EQ(fits, 3);
  }

  ColumnTransformer ct(entries({ByIndex{{0}}}), true);
  auto fitted = ct.fit_transform(five_columns(), std::nullopt);
  ASSERT_TRUE(fitted);
  // The width is checked against the five columns seen in fitting, although the only entry reads
  // just column 0.
  auto narrow = fitted->first.transform(DataSet::dense(Matrix(2, 4)));
  ASSERT_FALSE(narrow);
  EXPECT_EQ(narrow.error().message(), "dimension mismatch: expected 5 features, got 4 features");
}

TEST(ColumnTransformerTest, SameResultAtEveryThreadCount) {
  Matrix big(200, 12);
  for (std::size_t i = 0; i < 200; ++i) {
    for (std::size_t j = 0; j < 12; ++j) big(i, j) = std::sin(i * 0.3 + j);
  }
  const DataSet x = DataSet::dense(std::move(big));
  std::vector<ColumnSelector> selectors;
  // Six entries take neighbouring columns in reversed order, {1, 0}, {3, 2} and so on, so a mix-up
  // of blocks or of columns within a block would change the result.
  for (std::size_t j = 0; j < 12; j += 2) selectors.push_back(ByIndex{{j + 1, j}});
  // The thread count is shared by the whole process, so the old value is saved here and put back
  // after the loop.
  const std::size_t before = core::parallel_thread_count();
  std::vector<Matrix> results;
  for (std::size_t threads : {1, 2, 4}) {
    core::set_parallel_thread_count(threads);
    auto fitted = ColumnTransformer(entries(selectors, Centre::Mode::WithSums), false, 4).fit_transform(x, std::nullopt);
    ASSERT_TRUE(fitted);
    results.push_back(*fitted->second.dense_values());
  }
  core::set_parallel_thread_count(before);
  // Exact equality is intended: the number of threads must not affect even the last bit or the
  // order of the blocks.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

TEST(ColumnTransformerTest, HstackAndCopies) {
  // A matrix without columns adds nothing to the result but still has to match in rows. On its own
  // it keeps its row count, as the 3 by 0 case shows.
  auto joined = hstack({ct_rows(2, 1, {1, 2}), Matrix(2, 0), ct_rows(2, 2, {3, 4, 5, 6})});
  ASSERT_TRUE(joined);
  EXPECT_EQ(*joined, ct_rows(2, 3, {1, 3, 4, 2, 5, 6}));
  EXPECT_EQ(*hstack({Matrix(3, 0)}), Matrix(3, 0));
  auto mismatch = hstack({Matrix(2, 1), Matrix(3, 1)});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), MlError::shape_mismatch("2 samples", "3 samples"));

  const ColumnTransformer original(entries({ByIndex{{0}}}), true);
  const ColumnTransformer copy = original;
  // Copying clones each transformer, so the two objects share none, yet both must produce the same
  // output.
  EXPECT_NE(copy.transformers()[0].transformer.get(), original.transformers()[0].transformer.get());
  EXPECT_EQ(*copy.fit_transform(five_columns(), std::nullopt)->second.dense_values(),
            *original.fit_transform(five_columns(), std::nullopt)->second.dense_values());
}

}  // namespace
}  // namespace verided::ml::pipeline
