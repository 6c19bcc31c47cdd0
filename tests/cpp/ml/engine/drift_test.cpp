/*
 * Checks the drift monitor, which compares new data with a stored reference, feature by feature. A
 * reference column becomes a FeatureDistribution with bin edges, counts and sorted values. A check
 * then derives PSI from the bins and a Kolmogorov-Smirnov statistic with its p-value, and either
 * test can flag the feature. The monitor also keeps a bounded history of reports and a separate
 * reference for predictions, which has to be set before predictions can be checked. The tests
 * cover the arithmetic first, then validation, state and the exact thresholds.
 */
#include "ml/engine/drift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/event_capture.hpp"

namespace verided::ml::engine {
namespace {

using core::Matrix;

// Takes the row count from the first column, so the other columns must be at least that long. With
// no columns it gives one row of no features.
Matrix column_matrix(const std::vector<std::vector<double>>& columns) {
  const std::size_t rows = columns.empty() ? 1 : columns[0].size();
  Matrix m(rows, columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    for (std::size_t i = 0; i < rows; ++i) m(i, j) = columns[j][i];
  }
  return m;
}

// Computes each value from its index instead of adding the step repeatedly, so rounding errors do
// not build up along the ramp.
std::vector<double> ramp(std::size_t n, double start, double step) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = start + step * static_cast<double>(i);
  return v;
}

TEST(DriftDistributionTest, EdgesAndBins) {
  const std::vector<double> fives(7, 5.0);
  const auto flat = FeatureDistribution::build(fives, 10);
  // Equal values leave no range to divide, so the edges are spread one unit either side: 4 to 6 in
  // ten bins of 0.2. The value 5.0 sits on an edge and is counted in bin 4, below it, because a
  // bin includes its upper edge.
  ASSERT_EQ(flat.bins.size(), 11u);
  EXPECT_DOUBLE_EQ(flat.bins.front(), 4.0);
  EXPECT_DOUBLE_EQ(flat.bins[1], 4.2);
  EXPECT_DOUBLE_EQ(flat.bins.back(), 6.0);
  EXPECT_EQ(flat.counts, (std::vector<std::uint64_t>{0, 0, 0, 0, 7, 0, 0, 0, 0, 0}));
  EXPECT_EQ(flat.std_dev, 0.0);

  const std::vector<double> odd{9.0, 1.0, 5.0, 3.0, 7.0};
  const auto d = FeatureDistribution::build(odd, 4);
  // The range 1 to 9 in four bins gives a width of 2. The last edge is nudged just above the
  // maximum. 1 and 3 both land in bin 0, since 3 is that bin's upper edge, which gives the counts
  // 2, 1, 1, 1.
  EXPECT_EQ(d.bins, (std::vector<double>{1.0, 3.0, 5.0, 7.0, 9.0 + 2.220446049250313e-15}));
  EXPECT_EQ(d.counts, (std::vector<std::uint64_t>{2, 1, 1, 1}));
  EXPECT_EQ(d.sorted_values, (std::vector<double>{1, 3, 5, 7, 9}));
  EXPECT_EQ(d.mean, 5.0);
  // The squared deviations 16, 16, 4, 4 and 0 sum to 40; dividing by n = 5 gives 8, so this is the
  // population deviation and not the sample one.
  EXPECT_DOUBLE_EQ(d.std_dev, std::sqrt(8.0));
  EXPECT_EQ(d.min, 1.0);
  EXPECT_EQ(d.max, 9.0);
  const struct {
    double value;
    std::size_t bin;
  } bins[] = {{-100, 0}, {1.0, 0}, {3.0, 0}, {3.5, 1}, {5.0, 1}, {7.0, 2}, {8.9, 3}, {1e9, 3}};
  for (const auto& b : bins) EXPECT_EQ(d.bin_of(b.value), b.bin) << b.value;
}

TEST(DriftDistributionTest, KsPValues) {
  // No distance, or an empty sample, counts as no evidence of drift and gives 1. A distance of 1
  // with 1000 samples on each side makes the series vanish to 0.
  EXPECT_EQ(ks_p_value(0.0, 10, 10), 1.0);
  EXPECT_EQ(ks_p_value(0.5, 0, 10), 1.0);
  EXPECT_EQ(ks_p_value(1.0, 1000, 1000), 0.0);
  // D = 0.3 with 50 and 50 samples: lambda = (5 + 0.12 + 0.022) * 0.3.
  const double lambda = (5.0 + 0.12 + 0.11 / 5.0) * 0.3;
  double sum = 0.0;
  for (int k = 1; k <= 100; ++k) {
    // The effective size is 50 · 50 / 100 = 25, whose root is the 5 in lambda, about 1.543. The
    // first term is about 0.0086 and the second is below 1e-8, so p is close to 0.017 and the loop
    // ends after a few terms.
    const double t = std::exp(-2.0 * k * k * lambda * lambda);
    if (t < 1e-15) break;
    sum += (k % 2) ? t : -t;
  }
  EXPECT_DOUBLE_EQ(ks_p_value(0.3, 50, 50), 2.0 * sum);
}

TEST(DriftMonitorTest, ValidationInOrder) {
  const Matrix one = column_matrix({{1.0, 2.0}});
  const Matrix none(0, 1);
  const double inf = std::numeric_limits<double>::infinity();
  // The config values are the PSI threshold, the KS threshold, the bin count and the history
  // window. The first two rows carry several faults at once and show that the row count is checked
  // first, then the names, then the bins.
  const struct {
    core::MatrixView data;
    std::size_t names;
    DriftConfig config;
    const char* error;
  } cases[] = {
      {none, 2, {0.2, 0.05, 0, 1}, "invalid input: reference data must have at least one row"},
      {one, 2, {0.2, 0.05, 0, 1},
       "dimension mismatch: expected 1 features, got 2 feature names"},
      {one, 1, {0.2, 0.05, 0, 1}, "invalid input: num_bins must be at least 1"},
      {one, 1, {0.0, 0.05, 10, 1}, "invalid input: psi_threshold must be a finite positive number"},
      {one, 1, {inf, 0.05, 10, 1}, "invalid input: psi_threshold must be a finite positive number"},
      {one, 1, {std::nan(""), 0.05, 10, 1}, "invalid input: psi_threshold must be a finite positive number"},
      {one, 1, {0.2, 1.0, 10, 1}, "invalid input: ks_threshold must be in the range (0, 1)"},
      {one, 1, {0.2, 0.0, 10, 1}, "invalid input: ks_threshold must be in the range (0, 1)"},
      {one, 1, {0.2, std::nan(""), 10, 1}, "invalid input: ks_threshold must be in the range (0, 1)"},
  };
  for (const auto& c : cases) {
    auto m = DriftMonitor::create(c.data, std::vector<std::string>(c.names, "f"), c.config);
    ASSERT_FALSE(m.has_value()) << c.error;
    EXPECT_EQ(m.error().message(), c.error);
  }
  // The smallest positive double, a single bin and a window of zero are all accepted, as is a
  // reference without features.
  EXPECT_TRUE(DriftMonitor::create(one, {"f"}, {5e-324, 0.5, 1, 0}).has_value());
  EXPECT_TRUE(DriftMonitor::create(Matrix(1, 0), {}, {}).has_value());
}

TEST(DriftMonitorTest, ChecksHistoryEventsAndPredictions) {
  // Feature a runs from 0 to 199 and feature b from -5 to 14.9. The window of 2 in the config is
  // what the history checks below depend on.
  const Matrix reference = column_matrix({ramp(200, 0.0, 1.0), ramp(200, -5.0, 0.1)});
  testing::DiagCapture capture;
  auto created = DriftMonitor::create(reference, {"a", "b"}, {0.2, 0.05, 10, 2});
  ASSERT_TRUE(created.has_value());
  DriftMonitor& m = *created;
  ASSERT_EQ(capture.with_message("drift_monitor.reference_set").size(), 1u);
  EXPECT_EQ(*capture.with_message("drift_monitor.reference_set")[0].field("samples"), "200");

  auto same = m.check(reference);
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->overall_drifted);
  for (const auto& name : {"a", "b"}) {
    const FeatureDrift& f = same->features.at(name);
    EXPECT_EQ(f.feature_name, name);
    EXPECT_EQ(f.psi, 0.0);
    EXPECT_EQ(f.ks_statistic, 0.0);
    EXPECT_EQ(f.ks_p_value, 1.0);
    EXPECT_FALSE(f.drifted);
  }
  const Matrix shifted = column_matrix({ramp(200, 150.0, 1.0), ramp(200, -5.0, 0.1)});
  auto moved = m.check(shifted);
  ASSERT_TRUE(moved.has_value());
  EXPECT_TRUE(moved->overall_drifted);
  EXPECT_TRUE(moved->features.at("a").drifted);
  EXPECT_FALSE(moved->features.at("b").drifted);
  // The shifted ramp starts at 150, where 150 of the 200 reference values already lie below and no
  // current one does, so the largest gap is 0.75.
  EXPECT_NEAR(moved->features.at("a").ks_statistic, 0.75, 1e-12);
  ASSERT_EQ(capture.with_message("drift_monitor.feature_drifted").size(), 1u);
  EXPECT_EQ(*capture.with_message("drift_monitor.feature_drifted")[0].field("feature"), "a");
  const auto done = capture.with_message("drift_monitor.check_complete");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(*done[1].field("drifted"), "true");
  EXPECT_EQ(*done[1].field("features_checked"), "2");

  ASSERT_TRUE(m.check(reference).has_value());
  // Three checks have run and the window is 2, so the first report has been dropped. The oldest
  // remaining report comes first.
  ASSERT_EQ(m.history().size(), 2u);
  EXPECT_TRUE(m.history()[0].overall_drifted);
  EXPECT_FALSE(m.history()[1].overall_drifted);

  EXPECT_EQ(m.check(Matrix(0, 2)).error().message(),
            "invalid input: current data must have at least one row");
  EXPECT_EQ(m.check(column_matrix({{1.0}})).error().message(),
            "dimension mismatch: expected 2 columns, got 1 columns");
  // A refused check must leave the history as it was.
  EXPECT_EQ(m.history().size(), 2u);

  const std::vector<double> empty;
  // No reference is set yet either, so this message shows that emptiness is checked first.
  EXPECT_EQ(m.check_predictions(empty).error().message(),
            "invalid input: predictions array must not be empty");
  EXPECT_EQ(m.check_predictions(ramp(5, 0, 1)).error().message(),
            "invalid input: no reference prediction distribution set \u2014 call set_prediction_reference first");
  EXPECT_EQ(m.set_prediction_reference(empty).error().message(),
            "invalid input: prediction reference must have at least one value");
  ASSERT_TRUE(m.set_prediction_reference(ramp(100, 0, 1)).has_value());
  auto preds = m.check_predictions(ramp(100, 80, 1));
  ASSERT_TRUE(preds.has_value());
  EXPECT_EQ(preds->feature_name, "predictions");
  EXPECT_TRUE(preds->drifted);
  EXPECT_EQ(capture.with_message("drift_monitor.prediction_drifted").size(), 1u);
  // Prediction checks report and log drift but are not recorded in the history.
  EXPECT_EQ(m.history().size(), 2u);

  // A refused reset keeps everything; an accepted one drops history and prediction reference.
  EXPECT_FALSE(m.reset_reference(Matrix(0, 2)).has_value());
  EXPECT_EQ(m.history().size(), 2u);
  EXPECT_TRUE(m.reference().prediction_distribution.has_value());
  ASSERT_TRUE(m.reset_reference(shifted).has_value());
  EXPECT_TRUE(m.history().empty());
  EXPECT_FALSE(m.reference().prediction_distribution.has_value());
  EXPECT_FALSE(m.check_predictions(ramp(5, 0, 1)).has_value());
  // The shifted data is now the reference, so the data that drifted before matches it.
  EXPECT_FALSE(m.check(shifted)->overall_drifted);
}

TEST(DriftMonitorTest, ThresholdsStrictOneBinAndRepeatedNames) {
  const Matrix reference = column_matrix({ramp(100, 0, 1), ramp(100, 1000, 1)});
  const Matrix current = column_matrix({ramp(100, 30, 1), ramp(100, 1000, 1)});
  auto probe = DriftMonitor::create(reference, {"x", "y"}, {0.2, 0.05, 1, 10});
  ASSERT_TRUE(probe.has_value());
  const FeatureDrift seen = probe->check(current)->features.at("x");
  // A single bin holds everything on both sides, so the proportions are equal and PSI is 0 despite
  // the shift of 30.
  EXPECT_EQ(seen.psi, 0.0);  // one bin: only the KS test can flag
  EXPECT_TRUE(seen.drifted);
  // The same p-value as the threshold does not flag.
  auto at_p = DriftMonitor::create(reference, {"x", "y"}, {0.2, seen.ks_p_value, 1, 10});
  EXPECT_FALSE(at_p->check(current)->features.at("x").drifted);

  // A KS threshold of 1e-300 is far below the p-value of this shift, which leaves PSI as the only
  // test that can flag.
  auto ten = DriftMonitor::create(reference, {"x", "y"}, {0.2, 1e-300, 10, 10});
  const double psi = ten->check(current)->features.at("x").psi;
  ASSERT_GT(psi, 0.0);
  auto at_psi = DriftMonitor::create(reference, {"x", "y"}, {psi, 1e-300, 10, 10});
  // With the threshold set to the measured PSI itself, the feature passes: it has to be exceeded,
  // not just reached.
  EXPECT_FALSE(at_psi->check(current)->features.at("x").drifted);

  // Two columns named alike: the later column is the reference, one entry per report.
  auto twice = DriftMonitor::create(reference, {"x", "x"}, {});
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->reference().feature_distributions.size(), 1u);
  EXPECT_EQ(twice->reference().feature_distributions.at("x").min, 1000.0);
  auto r = twice->check(reference);
  EXPECT_EQ(r->features.size(), 1u);
  EXPECT_FALSE(r->features.at("x").drifted);  // the last column, compared with itself

  // A window of zero keeps no history.
  auto none = DriftMonitor::create(reference, {"x", "y"}, {0.2, 0.05, 10, 0});
  ASSERT_TRUE(none->check(reference).has_value());
  EXPECT_TRUE(none->history().empty());
}

}  // namespace
}  // namespace verided::ml::engine
