/*
 * Exercises the profiling pipeline end to end: small matrices built from column lists go through
 * DataExplorer::profile, and the statistics, inferred kinds, associations and alerts of the result
 * are checked against values worked out by hand. The alert and drift rules are also called
 * directly on profiles filled in field by field, which gives exact control over each threshold.
 * Alerts are compared as whole ordered lists, so their order and wording are part of what is fixed
 * here. NaN stands for a missing value throughout.
 */
#include "ml/explorer/profile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace verided::ml::explorer {
namespace {

const double kNan = std::nan("");

// The first column sets the row count, so there must be at least one column and no later one may
// be longer, or the write would run past the last row.
Matrix profile_columns(std::vector<std::vector<double>> columns) {
  Matrix m(columns[0].size(), columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    for (std::size_t i = 0; i < columns[j].size(); ++i) m(i, j) = columns[j][i];
  }
  return m;
}

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed profile is recorded
// with EXPECT_TRUE and an empty DataProfile comes back. Tests that go on to index columns depend
// on the call having succeeded.
DataProfile profiled(const Matrix& x, std::optional<std::vector<std::string>> names = std::nullopt) {
  auto p = DataExplorer::profile(x, names);
  EXPECT_TRUE(p) << p.error().message();
  return p ? *p : DataProfile{};
}

// Cycles through the pattern until n values are written: {1, 2, 3} with n = 5 gives 1, 2, 3, 1, 2.
// The pattern must not be empty, as its size is the divisor.
std::vector<double> repeat_pattern(std::vector<double> pattern, std::size_t n) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = pattern[i % pattern.size()];
  return out;
}

TEST(DataProfileTest, RefusesEmptyArraysAndWrongNameCounts) {
  for (const Matrix& empty : {Matrix(0, 3), Matrix(3, 0)}) {
    auto p = DataExplorer::profile(empty, std::nullopt);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "invalid input: cannot profile an empty array");
  }
  auto p = DataExplorer::profile(Matrix(2, 3), std::vector<std::string>{"a", "b"});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), MlError::shape_mismatch("3 columns", "2 names"));
}

TEST(DataProfileTest, ColumnStatisticsAndKinds) {
  const DataProfile p = profiled(profile_columns({{1, 0, 1, kNan}, {2, 4, 6, 8}, {kNan, kNan, kNan, kNan}}));
  ASSERT_EQ(p.columns.size(), 3u);
  EXPECT_EQ(p.column_names, (std::vector<std::string>{"col_0", "col_1", "col_2"}));
  // One of four values is NaN, so count is 3 and null_pct 1/4. The NaN is not a distinct value
  // either, which leaves 0 and 1 and makes the column Boolean.
  const ColumnProfile& flag = p.columns[0];
  EXPECT_EQ(flag.count, 3u);
  EXPECT_EQ(flag.null_count, 1u);
  EXPECT_EQ(flag.null_pct, 0.25);
  EXPECT_EQ(flag.unique_count, 2u);
  EXPECT_EQ(flag.dtype, ColumnDtype::Boolean);
  EXPECT_EQ(flag.zero_count, 1u);
  // The spread divides by n, not n - 1: the squared deviations 9, 1, 1, 9 sum to 20, and 20 / 4 =
  // 5. The quartiles interpolate: q25 sits at position 0.25 * 3 = 0.75, so it is 2 + 0.75 * 2 =
  // 3.5.
  const ColumnProfile& numbers = p.columns[1];
  EXPECT_EQ(numbers.dtype, ColumnDtype::Numeric);
  EXPECT_EQ(numbers.mean, 5.0);
  EXPECT_EQ(numbers.std, std::sqrt(5.0));
  EXPECT_EQ(numbers.median, 5.0);
  EXPECT_EQ(numbers.q25, 3.5);
  EXPECT_EQ(numbers.q75, 6.5);
  EXPECT_EQ(numbers.min, 2.0);
  EXPECT_EQ(numbers.max, 8.0);
  EXPECT_EQ(numbers.skewness, 0.0);
  EXPECT_EQ(numbers.cardinality_ratio, 1.0);
  // With no values left the statistics are absent rather than 0 or NaN, and the kind falls back to
  // Numeric.
  const ColumnProfile& missing = p.columns[2];
  EXPECT_EQ(missing.null_pct, 1.0);
  EXPECT_EQ(missing.unique_count, 0u);
  EXPECT_FALSE(missing.mean || missing.std || missing.median || missing.zero_count);
  EXPECT_EQ(missing.dtype, ColumnDtype::Numeric);
  EXPECT_EQ(p.categorical_columns, std::vector<std::string>{"col_0"});
  // 4 rows of 3 doubles at 8 bytes each are 96 bytes, 32 for each column; missing values take up
  // space too.
  EXPECT_EQ(p.memory_bytes, 96u);
  EXPECT_EQ(p.column_memory_bytes, (std::vector<std::uint64_t>{32, 32, 32}));
  EXPECT_EQ(p.sample_rows.size(), 4u);
  EXPECT_EQ(p.distributions.size(), 1u);  // only the numeric column with 2+ values
  EXPECT_TRUE(p.correlations && p.spearman_correlations);
}

// Each pair of neighbouring cases differs in little, so that the point where the kind flips is
// pinned: three repeated integers are Numeric over 20 rows and Categorical over 21, while 0/1 data
// is Boolean even in a short column or with only one of the two values present.
TEST(DataProfileTest, KindInferenceBoundaries) {
  struct Case {
    std::vector<double> values;
    ColumnDtype dtype;
  };
  std::vector<double> with_half = repeat_pattern({1, 2, 3}, 21);
  // Index 4 held a 2, so one entry becomes a fractional fourth distinct value, and that alone
  // turns the same 21 rows from Categorical to Numeric.
  with_half[4] = 2.5;
  const Case cases[] = {
      {repeat_pattern({1, 2, 3}, 20), ColumnDtype::Numeric},
      {repeat_pattern({1, 2, 3}, 21), ColumnDtype::Categorical},
      {with_half, ColumnDtype::Numeric},
      {repeat_pattern({0, 1}, 5), ColumnDtype::Boolean},
      {repeat_pattern({1}, 3), ColumnDtype::Boolean},
      {repeat_pattern({0, 2}, 30), ColumnDtype::Categorical},
      {repeat_pattern({0, 1, -0.0}, 30), ColumnDtype::Categorical},  // three bit patterns
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profiled(profile_columns({c.values})).columns[0].dtype, c.dtype) << c.values.size();
  }
  // Distinct values are told apart by bit pattern, so 0.0 and -0.0 count as two, but the zero
  // count compares by value and takes both.
  const ColumnProfile zeros = profiled(profile_columns({{0.0, -0.0, 3.0}})).columns[0];
  EXPECT_EQ(zeros.unique_count, 3u);
  EXPECT_EQ(zeros.zero_count, 2u);
}

TEST(DataProfileTest, DuplicatesSingleRowsNamesScatterAndAssociations) {
  // The row (1, 2) occurs three times. Only the repeats after the first count, giving 2 duplicates
  // out of 4 rows.
  const DataProfile dup = profiled(profile_columns({{1, 1, 1, 3}, {2, 2, 2, 4}}), std::vector<std::string>{"a", "b"});
  EXPECT_EQ(dup.duplicate_rows, 2u);
  EXPECT_EQ(dup.duplicate_pct, 0.5);
  ASSERT_EQ(dup.scatter_pairs.size(), 1u);
  EXPECT_EQ(dup.scatter_pairs[0].a, "a");
  EXPECT_EQ(dup.scatter_pairs[0].b_values, (std::vector<double>{2, 2, 2, 4}));

  // A single row has no correlation and no skewness, yet its spread is a real 0 and each quantile
  // is the value itself.
  const DataProfile one = profiled(profile_columns({{4}, {5}}));
  EXPECT_FALSE(one.correlations);
  EXPECT_EQ(one.columns[0].std, 0.0);
  EXPECT_FALSE(one.columns[0].skewness);
  EXPECT_EQ(one.columns[0].q25, 4.0);
  EXPECT_EQ(one.columns[0].cardinality_ratio, 1.0);

  // The first two columns are Boolean and form the only associated pair. They agree on the four
  // rows where both have a value, and the NaN in the fifth does not lower the result.
  const DataProfile cats = profiled(profile_columns({{0, 0, 1, 1, kNan}, {0, 0, 1, 1, 1}, {1, 2, 3, 4, 5}}));
  ASSERT_EQ(cats.associations.size(), 1u);
  EXPECT_DOUBLE_EQ(cats.associations.at("col_0,col_1"), 1.0);
  EXPECT_TRUE(cats.scatter_pairs.empty());  // a single numeric column
}

std::vector<std::string> messages(const std::vector<Alert>& alerts) {
  std::vector<std::string> out;
  for (const auto& a : alerts) out.push_back(a.message);
  return out;
}

// Six of ten values are NaN and the other four are all 1.0, so one column raises both the null and
// the constant alert. The two identical ramps correlate at exactly 1 but raise no cardinality
// alert, because ten values are too few for that rule.
TEST(ProfileAlertsTest, QualityRulesInOrderWithTheirTexts) {
  std::vector<double> nulls(10, 1.0);
  for (std::size_t i = 0; i < 6; ++i) nulls[i] = kNan;
  std::vector<double> distinct(10);
  for (std::size_t i = 0; i < 10; ++i) distinct[i] = static_cast<double>(i) * 1.5;
  std::vector<double> ramp = distinct;
  const DataProfile p = profiled(profile_columns({nulls, distinct, ramp}), std::vector<std::string>{"n", "d", "r"});
  const std::vector<Alert> expected = {
      {"n", "column 'n' has 60.0% null values", AlertSeverity::Critical, AlertType::HighNulls},
      {"n", "column 'n' is constant (all identical values)", AlertSeverity::Warning, AlertType::Constant},
      {"d, r", "columns 'd' and 'r' are highly correlated (|r| = 1.000)", AlertSeverity::Warning,
       AlertType::HighCorrelation},
  };
  EXPECT_EQ(p.alerts, expected) << ::testing::PrintToString(messages(p.alerts));
}

TEST(ProfileAlertsTest, CardinalityZerosImbalanceSkewAndDuplicates) {
  DataProfile p;
  ColumnProfile distinct11;
  distinct11.name = "u";
  distinct11.count = 11;
  distinct11.unique_count = 11;
  distinct11.cardinality_ratio = 1.0;
  // Keeps the ratio of 1.0 and changes only the count, so the missing alert for 'v' shows that the
  // cardinality rule needs more than 10 values.
  ColumnProfile distinct10 = distinct11;
  distinct10.name = "v";
  distinct10.count = 10;
  ColumnProfile flag;
  flag.name = "f";
  flag.count = 100;
  flag.unique_count = 2;
  flag.cardinality_ratio = 0.02;
  flag.dtype = ColumnDtype::Boolean;
  flag.zero_pct = 0.99;
  // Negative on purpose: the skewness rule goes by magnitude, while the message keeps the sign and
  // rounds to -9.85.
  flag.skewness = -9.849;
  p.columns = {distinct11, distinct10, flag};
  p.duplicate_rows = 3;
  p.duplicate_pct = 0.5;
  const auto alerts = generate_alerts(p, AlertThresholds{});
  EXPECT_EQ(messages(alerts), (std::vector<std::string>{
                                  "column 'u' has high cardinality (100.0% unique)",
                                  "column 'f' has high skewness (-9.85)",
                                  "column 'f' has 99.0% zero values",
                                  "column 'f' may be imbalanced (top category could represent up to 99.0%)",
                                  "dataset has 3 duplicate rows (50.0%)",
                              }));
  EXPECT_EQ(alerts.back().column, "");
  EXPECT_EQ(alerts.back().severity, AlertSeverity::Warning);

  // The explorer's defaults raise the duplicates alert from the first duplicate, as Info
  // while at most a tenth of the rows repeat.
  p.columns.clear();
  p.duplicate_rows = 1;
  p.duplicate_pct = 0.01;
  // The two sets of defaults differ: 1% of duplicates is silent under AlertThresholds{} but
  // reported under the thresholds taken from AlertConfig{}.
  EXPECT_TRUE(generate_alerts(p, AlertThresholds{}).empty());
  const auto from_config = generate_alerts(p, AlertConfig{}.thresholds());
  ASSERT_EQ(from_config.size(), 1u);
  EXPECT_EQ(from_config[0].severity, AlertSeverity::Info);
  EXPECT_EQ(AlertConfig{}.thresholds().imbalance, 0.9);
}

TEST(ProfileDriftTest, SchemaThenPerColumnShifts) {
  ColumnProfile a, b, c;
  a.name = "a";
  b.name = "b";
  b.mean = 0.0;
  b.cardinality_ratio = 0.1;
  c.name = "c";
  ColumnProfile b_now = b;
  b_now.dtype = ColumnDtype::Categorical;
  b_now.null_pct = 0.3;
  b_now.mean = 1.0;
  b_now.cardinality_ratio = 0.5;
  // Column 'a' exists only before and 'c' only after, so both are schema changes and come first;
  // 'b' is in both and is compared field by field. Its mean starts at 0, where a relative change
  // would divide by zero, so the divisor is floored at the double epsilon: 1 / 2^-52 is
  // 4503599627370496, or the percentage expected below.
  const auto alerts = detect_drift({a, b}, {b_now, c}, DriftThresholds{});
  const std::vector<Alert> expected = {
      {"a", "column 'a' missing in current profile (schema drift)", AlertSeverity::Critical, AlertType::Constant},
      {"c", "column 'c' added in current profile (schema drift)", AlertSeverity::Warning, AlertType::Constant},
      {"b", "column 'b' dtype changed: Numeric → Categorical", AlertSeverity::Critical, AlertType::Constant},
      {"b", "column 'b' null rate shifted by +30.0% (0.0% → 30.0%)", AlertSeverity::Critical, AlertType::HighNulls},
      {"b", "column 'b' mean shifted +450359962737049600.0% (0.0000 → 1.0000)", AlertSeverity::Warning,
       AlertType::HighSkew},
      {"b", "column 'b' cardinality ratio shifted by +40.0pp (10.0% → 50.0%)", AlertSeverity::Info,
       AlertType::HighCardinality},
  };
  EXPECT_EQ(alerts, expected) << ::testing::PrintToString(messages(alerts));

  // A tiny mean moving off zero stays below the threshold.
  ColumnProfile tiny = b;
  // Against the same floor the change is 1e-20 / 2.2e-16, about 0.000045.
  tiny.mean = 1e-20;
  EXPECT_TRUE(detect_drift({b}, {tiny}, DriftThresholds{}).empty());

  // The values are the same set in another order, so the mean stays at 2 and only the added NaN
  // can raise an alert.
  auto through = DataExplorer{}.detect_drift(profile_columns({{1, 2, 3}}), profile_columns({{3, 1, 2, kNan}}),
                                             std::nullopt, std::nullopt);
  ASSERT_TRUE(through);
  ASSERT_EQ(through->size(), 1u);
  EXPECT_EQ((*through)[0].severity, AlertSeverity::Critical);  // null rate 0 → 1/4
}

}  // namespace
}  // namespace verided::ml::explorer
