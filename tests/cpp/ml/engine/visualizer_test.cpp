/*
 * Checks the model evaluation reports and the SVG metric chart against values worked out by hand.
 * Reports are computed from vectors of true values and of predictions or scores; the evaluate
 * functions bundle them and, when given a run id, log figures to a tracker, which is then read
 * back. The chart tests compare SVG text, so coordinates, colours and number formats count as part
 * of the result.
 */
#include "ml/engine/visualizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ml/engine/tracker_backend.hpp"

namespace verided::ml::engine::visualizer {
namespace {

using V = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string message_of(const MlError& e) { return e.message(); }

TEST(VisualizerReports, ConfusionMatrixAndReportSkipUnknownLabels) {
  const V t{0, 1, 1, 2}, p{0, 1, 0, 1};
  // Rows are true labels, columns predicted ones. The pairs are (0,0), (1,1), (1,0) and (2,1); the
  // last is skipped because 2 is not listed.
  auto m = confusion_matrix(t, p, {0, 1});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->matrix, (std::vector<std::vector<std::uint64_t>>{{1, 0}, {1, 1}}));
  auto r = classification_report(t, p, {0, 1, 7});
  ASSERT_TRUE(r.has_value());
  // Label 1 is predicted twice, once for a true 1 and once for the true 2. The unlisted 2 still
  // counts against precision, which gives 1/2 although the matrix shows no such error.
  EXPECT_DOUBLE_EQ(r->classes[1].precision, 0.5);
  EXPECT_DOUBLE_EQ(r->classes[1].recall, 0.5);
  EXPECT_EQ(r->total_support, 3u);
  // Two hits over the 3 samples with a listed true label, not over all 4.
  EXPECT_DOUBLE_EQ(r->accuracy, 2.0 / 3.0);
  // A listed label never seen: zeros that still count in the macro means.
  EXPECT_EQ(r->classes[2], (ClassMetrics{7, 0, 0, 0, 0}));
  EXPECT_DOUBLE_EQ(r->macro_precision, (0.5 + 0.5 + 0.0) / 3.0);
  // Labels match by bit pattern and a repeated label lands in its later row.
  auto dup = confusion_matrix(V{1, -0.0}, V{1, 0.0}, {1, 0.0, 1});
  EXPECT_EQ(dup->matrix, (std::vector<std::vector<std::uint64_t>>{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}));
}

TEST(VisualizerReports, InputChecksInOrder) {
  // In the second case the labels are empty as well, so its message shows that the arrays are
  // checked first.
  const struct {
    Result<ConfusionMatrix, MlError> got;
    const char* text;
  } cases[] = {
      {confusion_matrix(V{1, 2}, V{1}, {1}), "dimension mismatch: expected y_true has 2 elements, got y_pred has 1 elements"},
      {confusion_matrix(V{}, V{}, {}), "invalid input: input arrays are empty"},
      {confusion_matrix(V{1}, V{1}, {}), "invalid input: labels array is empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.got.error()), c.text);
  EXPECT_EQ(message_of(roc_curve(V{1}, V{1, 2}).error()),
            "dimension mismatch: expected y_true has 1 elements, got y_scores has 2 elements");
  EXPECT_EQ(message_of(roc_curve(V{1, 1}, V{0.1, 0.2}).error()),
            "invalid input: ROC curve requires both positive and negative samples");
  EXPECT_EQ(message_of(feature_importance({1.0}, {}).error()),
            "dimension mismatch: expected 1 importances, got 0 feature names");
  EXPECT_EQ(message_of(residual_distribution(V{1}, V{1}, 0).error()), "invalid input: n_bins must be > 0");
}

TEST(VisualizerReports, RocCurvePointsAndArea) {
  auto c = roc_curve(V{1, 0, 1, 0}, V{0.9, 0.8, 0.7, 0.1});
  ASSERT_TRUE(c.has_value());
  // Going down the scores, 0.9 lifts tpr to 0.5, 0.8 moves fpr to 0.5, 0.7 lifts tpr to 1 and 0.1
  // ends at (1,1). The infinite threshold is the start, where no score is accepted. The area is
  // 0.5 * 0.5 + 0.5 * 1 = 0.75.
  EXPECT_EQ(c->fpr, (V{0, 0, 0.5, 0.5, 1}));
  EXPECT_EQ(c->tpr, (V{0, 0.5, 0.5, 1, 1}));
  EXPECT_EQ(c->thresholds, (V{kInf, 0.9, 0.8, 0.7, 0.1}));
  EXPECT_DOUBLE_EQ(roc_auc(*c), 0.75);
  // Equal scores share one threshold, so the curve runs straight from (0,0) to (1,1) with half the
  // square below it.
  auto flat = roc_curve(V{1, 0, 2}, V{0.3, 0.3, 0.3});
  EXPECT_EQ(flat->thresholds, (V{kInf, 0.3}));
  EXPECT_DOUBLE_EQ(roc_auc(*flat), 0.5);
  EXPECT_EQ(roc_auc(RocCurve{}), 0.0);
}

TEST(VisualizerReports, ImportanceScatterAndResiduals) {
  // The tie at 0.2 keeps the input order and still gets two different ranks.
  auto ranked = feature_importance({0.2, 0.5, 0.2}, {"a", "b", "c"});
  EXPECT_EQ(*ranked, (std::vector<FeatureImportanceEntry>{{"b", 0.5, 1}, {"a", 0.2, 2}, {"c", 0.2, 3}}));
  // Constant true values have no variance to divide by, and the result is then 0.
  EXPECT_EQ(prediction_scatter(V{2, 2, 2}, V{1, 5, 9})->r_squared, 0.0);
  auto s = prediction_scatter(V{1, 2, 3}, V{1, 2, 5});
  // Squared errors sum to 4 and squared distances from the mean 2 sum to 2, so the result is -1:
  // it is not cut off at 0.
  EXPECT_DOUBLE_EQ(s->r_squared, 1.0 - 4.0 / 2.0);
  EXPECT_DOUBLE_EQ(s->rmse, std::sqrt(4.0 / 3.0));

  // Equal residuals have no range to split, so one bin of zero width replaces the 16 asked for.
  auto same = residual_distribution(V{1, 2, 3}, V{1, 2, 3}, 16);
  EXPECT_EQ(same->bins, (std::vector<HistogramBin>{{0, 0, 3}}));
  // Residuals 0 to 4 in 4 bins give a width of 1. The maximum sits on the upper edge and joins 3
  // in the last bin. The variance divides by the count: 10 / 5 = 2.
  auto spread = residual_distribution(V{0, 1, 2, 3, 4}, V{0, 0, 0, 0, 0}, 4);
  EXPECT_EQ(spread->bins, (std::vector<HistogramBin>{{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 2}}));
  EXPECT_DOUBLE_EQ(spread->mean, 2.0);
  EXPECT_DOUBLE_EQ(spread->std_dev, std::sqrt(2.0));
}

TEST(VisualizerReports, EvaluationsLogHeadlineMetricsLast) {
  InMemoryTrackerBackend tracker;
  const std::string run = *tracker.start_run("eval");
  // One class only: the curve and its area are dropped, nothing about them is logged.
  auto e = evaluate_classification(V{1, 1}, V{1, 0}, {0, 1}, V{0.9, 0.2}, std::nullopt, run, tracker);
  ASSERT_TRUE(e.has_value());
  EXPECT_FALSE(e->roc_curve.has_value());
  EXPECT_FALSE(e->auc.has_value());
  auto logged = tracker.get_run(run)->metrics;
  EXPECT_EQ(logged.size(), 5u);
  EXPECT_FALSE(logged.contains("auc"));
  EXPECT_DOUBLE_EQ(logged.at("accuracy").front().value, 0.5);

  // Both classes are present now. The history size of 1 below confirms that the first evaluation
  // logged no auc.
  auto with_auc = evaluate_classification(V{1, 0}, V{1, 0}, {0, 1}, V{0.9, 0.2}, std::nullopt, run, tracker);
  EXPECT_DOUBLE_EQ(*with_auc->auc, 1.0);
  EXPECT_EQ(tracker.get_run(run)->metrics.at("auc").size(), 1u);

  const NamedImportances bad{{1.0, 2.0}, {"a"}};
  EXPECT_FALSE(evaluate_regression(V{1, 2}, V{1, 2}, 16, bad, std::nullopt, tracker).has_value());
  // A run the tracker does not know fails the evaluation, while leaving the run out succeeds.
  EXPECT_EQ(message_of(evaluate_regression(V{1, 2}, V{1, 3}, 16, std::nullopt, "run-9", tracker).error()),
            "invalid input: run 'run-9' not found");
  EXPECT_TRUE(evaluate_regression(V{1, 2}, V{1, 3}, 16, std::nullopt, std::nullopt, tracker).has_value());
  ASSERT_TRUE(evaluate_regression(V{1, 2}, V{1, 3}, 16, std::nullopt, run, tracker).has_value());
  auto after = tracker.get_run(run)->metrics;
  for (const char* key : {"r_squared", "rmse", "residual_mean", "residual_std"}) EXPECT_TRUE(after.contains(key)) << key;
}

using Series = std::map<std::string, std::vector<MetricEntry>, std::less<>>;

TEST(VisualizerChart, SinglePointChartIsByteExact) {
  const Series series{{"a<&b", {{0, 5.0, {}}}}};
  const std::string expected =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 400" font-family="sans-serif" font-size="12">)"
      R"(<rect width="600" height="400" fill="white"/>)"
      R"(<text x="300" y="24" text-anchor="middle" font-size="14" font-weight="bold">say &quot;hi&quot;</text>)"
      R"(<rect x="60" y="40" width="520" height="300" fill="none" stroke="#ddd"/>)"
      R"(<text x="55" y="340" text-anchor="end" dominant-baseline="middle" fill="#666">4.500</text>)"
      R"(<line x1="60" y1="340" x2="580" y2="340" stroke="#eee"/>)"
      R"(<text x="55" y="265" text-anchor="end" dominant-baseline="middle" fill="#666">4.750</text>)"
      R"(<line x1="60" y1="265" x2="580" y2="265" stroke="#eee"/>)"
      R"(<text x="55" y="190" text-anchor="end" dominant-baseline="middle" fill="#666">5.000</text>)"
      R"(<line x1="60" y1="190" x2="580" y2="190" stroke="#eee"/>)"
      R"(<text x="55" y="115" text-anchor="end" dominant-baseline="middle" fill="#666">5.250</text>)"
      R"(<line x1="60" y1="115" x2="580" y2="115" stroke="#eee"/>)"
      R"(<text x="55" y="40" text-anchor="end" dominant-baseline="middle" fill="#666">5.500</text>)"
      R"(<line x1="60" y1="40" x2="580" y2="40" stroke="#eee"/>)"
      R"(<text x="320" y="395" text-anchor="middle" fill="#666">Step</text>)"
      R"(<polyline points="60.0,190.0" fill="none" stroke="#2196F3" stroke-width="2"/>)"
      R"(<line x1="70" y1="55" x2="90" y2="55" stroke="#2196F3" stroke-width="2"/>)"
      R"(<text x="95" y="55" dominant-baseline="middle" fill="#333">a&lt;&amp;b</text>)"
      R"(</svg>)";
  EXPECT_EQ(render_metric_chart_svg("say \"hi\"", series), expected);
}

TEST(VisualizerChart, ScalesColoursAndLegendRows) {
  // Steps 0..3 over values 0..1: den 4, so step 3 sits at 450; NaN does not widen the range.
  const Series two{{"loss", {{0, 1.0, {}}, {3, 0.0, {}}, {1, std::nan(""), {}}}}, {"skipped", {}}, {"z", {{2, 0.5, {}}}}};
  const std::string svg = render_metric_chart_svg("t", two);
  // Points stay in the given order, not sorted by step. Step 1 is at 60 + 520 / 4 = 190.
  EXPECT_NE(svg.find(R"(points="60.0,40.0 450.0,340.0 190.0,nan")"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(<polyline points="320.0,190.0" fill="none" stroke="#4CAF50")"), std::string::npos);
  // Legend rows start at 55 and are 18 apart, so z is on the third: the empty series draws nothing
  // but keeps its place.
  EXPECT_NE(svg.find(R"(<line x1="70" y1="91" x2="90" y2="91" stroke="#4CAF50")"), std::string::npos);
  EXPECT_EQ(svg.find("skipped"), std::string::npos);
  EXPECT_NE(svg.find(">0.000</text>"), std::string::npos);

  Series eleven;
  for (int i = 0; i < 11; ++i) eleven[std::string(1, static_cast<char>('a' + i))] = {{0, 1.0 * i, {}}};
  const std::string many = render_metric_chart_svg("t", eleven);
  // The eleventh series is at 55 + 10 * 18 = 235 and gets the first colour again.
  EXPECT_NE(many.find(R"(<line x1="70" y1="235" x2="90" y2="235" stroke="#2196F3")"), std::string::npos);
  EXPECT_EQ(escape_xml("&<>\"'"), "&amp;&lt;&gt;&quot;'");
}

}  // namespace
}  // namespace verided::ml::engine::visualizer
