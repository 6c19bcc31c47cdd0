// ResourceAnalyzerNode: statistics and least-squares trends, fleet summaries and the
// recommendations an analysis leads to, chained as a workflow would chain them.
#include <gtest/gtest.h>

#include "nodes/edge/edge_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// Runs whichever operation the inputs name, despite its own name, on a new node each time, so no
// state carries over between calls. The result is returned unopened so that callers can check
// errors too.
workflow::NodeResult analyze(ValueMap inputs, ValueMap config = {}) {
  auto node = make_node(*resource_analyzer_factory(), std::move(config));
  return run(*node, std::move(inputs));
}

TEST(ResourceAnalyzerTest, AnalyzeFitsATrendRelativeToTheMean) {
  // The fitted slope is 10 per sample and the mean 20, a relative change of 0.5, hence increasing.
  // Integer samples give float statistics, the count stays an integer, and a missing resource name
  // becomes unknown.
  auto out = analyze({{"operation", "analyze"}, {"samples", Array{10, 20, 30}}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out, (ValueMap{{"resource_name", "unknown"},
                            {"trend", "increasing"},
                            {"average", 20.0},
                            {"min", 10.0},
                            {"max", 30.0},
                            {"sample_count", 3}}));
  // The config is part of the row because the same samples can change trend with the threshold.
  struct Case {
    Array samples;
    const char* trend;
    ValueMap config;
  };
  // For 50, 50.5, 51 the slope is 0.5 and the mean 50.5, a relative change of about 0.0099. That
  // is stable by default and with a threshold of 1, but increasing with 0.005. A single sample has
  // no slope to fit and counts as stable. For -1 and 1 the mean is 0, so dividing by it is skipped
  // and the slope of 2 decides.
  const Case cases[] = {
      {{50, 50.5, 51}, "stable", {}},
      {{30, 20, 10}, "decreasing", {}},
      {{42.0}, "stable", {}},
      {{-1, 1}, "increasing", {}},  // a zero mean leaves the raw slope
      {{50, 50.5, 51}, "increasing", {{"trend_threshold", 0.005}}},
      {{50, 50.5, 51}, "stable", {{"trend_threshold", 1}}},  // an Integer threshold is the number it names
  };
  for (const auto& c : cases) {
    // The name is set here to show that it is passed through, where the case above leaves it out.
    auto r = analyze({{"operation", "analyze"}, {"samples", c.samples}, {"resource_name", "cpu"}}, c.config);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r->find("trend"), Value(c.trend)) << Value(c.samples).debug();
    EXPECT_EQ(*r->find("resource_name"), Value("cpu"));
  }
}

TEST(ResourceAnalyzerTest, AnalyzeRefusesMissingAndNonNumericSamples) {
  EXPECT_EQ(error_of(analyze({{"operation", "analyze"}})), "missing required input: samples");
  EXPECT_EQ(error_of(analyze({{"operation", "analyze"}, {"samples", 5}})),
            "invalid input 'samples': expected an array of numbers, got an integer (value not shown)");
  // The integer 1 is accepted, so the complaint is about the second element; digits inside a
  // string are not converted.
  EXPECT_EQ(error_of(analyze({{"operation", "analyze"}, {"samples", Array{1, "2"}}})),
            "invalid input 'samples': expected a number, got a string (value not shown)");
  // An empty array has no mean, minimum or maximum, so it is an error here, unlike in summarize.
  EXPECT_EQ(error_of(analyze({{"operation", "analyze"}, {"samples", Array{}}})),
            "invalid input 'samples': expected non-empty array, got empty array");
}

TEST(ResourceAnalyzerTest, SummarizeCountsEveryElementButAveragesOnlyFloats) {
  // The string x is no object, yet it counts as a node and adds nothing to the sums: CPU is 80 / 2
  // = 40 and memory 40 / 2 = 20. The samples input has a type that analyze would refuse, which
  // shows that summarize does not check it.
  auto out = analyze({{"operation", "summarize"},
                      {"samples", "ignored"},
                      {"nodes_data", Array{ValueMap{{"cpu_percent", 80.0}, {"memory_percent", 40.0}}, "x"}}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(*out,
            (ValueMap{{"summary",
                       ValueMap{{"total_nodes", 2}, {"average_cpu_percent", 40.0}, {"average_memory_percent", 20.0}}},
                      {"total_nodes", 2}}));
  // With no nodes the averages are 0.0 instead of the result of a division by zero.
  EXPECT_EQ(*analyze({{"operation", "summarize"}, {"nodes_data", Array{}}}),
            (ValueMap{{"summary",
                       ValueMap{{"total_nodes", 0}, {"average_cpu_percent", 0.0}, {"average_memory_percent", 0.0}}},
                      {"total_nodes", 0}}));
  EXPECT_EQ(error_of(analyze({{"operation", "summarize"}})), "missing required input: nodes_data");
  EXPECT_EQ(error_of(analyze({{"operation", "summarize"}, {"nodes_data", true}})),
            "invalid input 'nodes_data': expected an array of objects, got a boolean (value not shown)");
}

// Each row feeds a hand-written analysis to recommend. The trend and the average are judged
// separately, so one analysis can lead to two texts, and the OK text appears when neither has
// anything to report.
TEST(ResourceAnalyzerTest, RecommendFollowsTrendAndAverage) {
  struct Case {
    ValueMap analysis;
    Array texts;
  };
  // The limits are strict: an average of 70.0 is still OK, while 75.0 draws the warning. A
  // decreasing trend matters at 10.0 but not at 50.0. A missing name reads as resource, and the
  // integer 95 is printed as 95.0.
  const Case cases[] = {
      {{{"trend", "increasing"}, {"average", 95.0}, {"resource_name", "cpu"}},
       {"CRITICAL: cpu usage is increasing and already at 95.0%. Consider scaling up immediately.",
        "CRITICAL: cpu usage at 95.0% exceeds 90% threshold. Immediate action required."}},
      {{{"trend", "increasing"}, {"average", 50.0}}, {"WARNING: resource usage is increasing. Monitor closely."}},
      {{{"average", 75.0}}, {"WARNING: resource usage at 75.0% exceeds 70% threshold."}},
      {{{"trend", "decreasing"}, {"average", 10.0}},
       {"INFO: resource usage is decreasing and at 10.0%. Consider scaling down to save costs."}},
      {{{"trend", "decreasing"}, {"average", 50.0}}, {"OK: resource usage is stable at 50.0%."}},
      {{{"average", 70.0}}, {"OK: resource usage is stable at 70.0%."}},
      {{{"average", 95}}, {"CRITICAL: resource usage at 95.0% exceeds 90% threshold. Immediate action required."}},
  };
  for (const auto& c : cases) {
    auto out = analyze({{"operation", "recommend"}, {"analysis", c.analysis}});
    ASSERT_TRUE(out) << error_of(out);
    // The order of the texts is compared too: the one about the trend comes before the one about
    // the threshold.
    EXPECT_EQ(*out, (ValueMap{{"recommendations", c.texts}})) << c.analysis.debug();
  }
  EXPECT_EQ(error_of(analyze({{"operation", "recommend"}})), "missing required input: analysis");
  // Even an empty array is refused, so it is not taken for an analysis without fields.
  EXPECT_EQ(error_of(analyze({{"operation", "recommend"}, {"analysis", Array{}}})),
            "invalid input 'analysis': expected an object, got an array (value not shown)");
}

TEST(ResourceAnalyzerTest, AnalysisChainsIntoRecommend) {
  // The slope is 5 and the mean 85, a relative change of about 0.059, which counts as increasing
  // under the default threshold.
  auto analysis = analyze({{"operation", "analyze"}, {"samples", Array{80, 85, 90}}, {"resource_name", "memory"}});
  ASSERT_TRUE(analysis) << error_of(analysis);
  // The whole analyze output is passed on, including min, max and sample_count, so recommend has
  // to accept fields it says nothing about. An average of 85 lies between 70 and 90: the threshold
  // text is a warning, while the rising trend already makes the first text critical.
  auto out = analyze({{"operation", "recommend"}, {"analysis", *analysis}});
  EXPECT_EQ(*out->find("recommendations"),
            Value(Array{"CRITICAL: memory usage is increasing and already at 85.0%. Consider scaling up immediately.",
                        "WARNING: memory usage at 85.0% exceeds 70% threshold."}));
}

TEST(ResourceAnalyzerTest, RefusesUnknownOperations) {
  // The complaint about samples shows that Analyze was accepted as the operation in spite of its
  // capital letter; the misspelt one below is refused by name.
  EXPECT_EQ(error_of(analyze({{"operation", "Analyze"}})), "missing required input: samples");
  EXPECT_EQ(error_of(analyze({{"operation", "analyse"}})),
            "invalid input 'operation': expected one of \"analyze\", \"summarize\", \"recommend\", got \"analyse\" (did you mean "
            "\"analyze\"?)");
}

}  // namespace
}  // namespace verided::nodes::edge
