/*
 * Tests the checks that the experiment tracker makes on names, metric values, artifact names and
 * tags, and the chart it draws from logged metrics. Trackers created with nullopt need no
 * directory; the last test passes a path and opens it twice, to see what a second tracker reads
 * from disk. Refused input is expected to leave no trace in the run.
 */
#include "ml/engine/tracker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "ml/engine/local_tracker_backend.hpp"

namespace verided::ml::engine {
namespace {

namespace fs = std::filesystem;

std::string text_of(const MlError& e) { return e.message(); }

TEST(ExperimentTracker, StartChecksExperimentThenNameAndIdsNeverRepeat) {
  ExperimentTracker t = std::move(*ExperimentTracker::create(std::nullopt));
  // Both names are empty here, so the message shows that the experiment is checked first.
  EXPECT_EQ(text_of(t.start_run("", "").error()), "invalid input: experiment name must not be empty");
  EXPECT_EQ(text_of(t.start_run("", "exp").error()), "invalid input: run name must not be empty");
  EXPECT_EQ(text_of(t.start_run("").error()), "invalid input: run name must not be empty");
  // The refused starts above used up no number.
  EXPECT_EQ(*t.start_run("a"), "run-1");
  EXPECT_EQ(*t.start_run("b", "exp"), "run-2");
  EXPECT_EQ(t.get_run("run-2")->experiment_name, "exp");
}

TEST(ExperimentTracker, MetricValuesMustBeFinite) {
  ExperimentTracker t = std::move(*ExperimentTracker::create(std::nullopt));
  const std::string run = *t.start_run("r");
  const struct {
    double value;
    const char* shown;
  } refused[] = {{std::nan(""), "NaN"},
                 {std::numeric_limits<double>::infinity(), "inf"},
                 {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& c : refused) {
    EXPECT_EQ(text_of(t.log_metric(run, "loss", c.value).error()),
              std::string("invalid input: metric value must be finite, got ") + c.shown + " for 'loss'");
  }
  for (const double ok : {0.0, -3.5, std::numeric_limits<double>::max()}) EXPECT_TRUE(t.log_metric(run, "m", ok));
  EXPECT_TRUE(t.log_metric(run, "m", 1.0, 40));
  const auto history = *t.get_metric_history(run, "m");
  // Three accepted values plus the one with an explicit step. The refused ones went to loss, which
  // must not exist even as an empty history.
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history.back().step, 40u);
  EXPECT_FALSE(t.get_run(run)->metrics.contains("loss"));
  EXPECT_TRUE(t.get_metric_history(run, "never")->empty());
}

TEST(ExperimentTracker, ArtifactNamesAndTags) {
  ExperimentTracker t = std::move(*ExperimentTracker::create(std::nullopt));
  const std::string run = *t.start_run("r");
  EXPECT_EQ(text_of(t.log_artifact(run, "", "x").error()), "invalid input: artifact name must not be empty");
  // The length 3 is needed for the name with a null byte, since the literal alone would end after
  // the a. x..y shows that two dots are refused anywhere, not just as a whole path component.
  for (const std::string& bad : std::vector<std::string>{"../x", "a/../b", "x..y", "/abs", std::string("a\0b", 3)}) {
    EXPECT_EQ(text_of(t.log_artifact(run, bad, "x").error()),
              "invalid input: artifact name '" + bad +
                  "' is invalid: must not contain null bytes, traversal '..', or leading '/'");
  }
  for (const char* good : {"plots/loss.svg", "weights.bin"}) EXPECT_TRUE(t.log_artifact(run, good, "x")) << good;
  EXPECT_EQ(t.get_run(run)->artifacts.size(), 2u);
  EXPECT_EQ(text_of(t.set_tag(run, "", "v").error()), "invalid input: tag key must not be empty");
  // A tag needs a key, but its value may be empty.
  EXPECT_TRUE(t.set_tag(run, "k", ""));
  EXPECT_EQ(t.get_run(run)->tags.at("k"), "");
}

TEST(ExperimentTracker, PlotNeedsAKnownRunWithMetrics) {
  ExperimentTracker t = std::move(*ExperimentTracker::create(std::nullopt));
  const std::string run = *t.start_run("training");
  // A parameter alone does not make a run plottable.
  ASSERT_TRUE(t.log_param(run, "C", 1.0));
  EXPECT_EQ(text_of(t.plot_training_history(run).error()), "invalid input: run 'run-1' has no metrics to plot");
  EXPECT_EQ(text_of(t.plot_training_history("run-7").error()), "invalid input: run 'run-7' not found");
  ASSERT_TRUE(t.log_metric(run, "loss", 2.0));
  const std::string svg = *t.plot_training_history(run);
  // The title is the run's name, not its id.
  EXPECT_NE(svg.find(">training</text>"), std::string::npos);
  EXPECT_NE(svg.find(">loss</text>"), std::string::npos);
}

TEST(ExperimentTracker, DirectoryBackendRefusesNonFiniteMetricsKeepingTheFileReadable) {
  std::string pattern = (fs::temp_directory_path() / "verided-trk-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  {
    // The inner block ends both trackers before their directory is removed.
    ExperimentTracker t = std::move(*ExperimentTracker::create(pattern + "/runs"));
    const std::string run = *t.start_run("r");
    // The batch path bypasses the tracker's own check; the directory backend still refuses.
    EXPECT_EQ(text_of(t.log_metrics(run, {{"a", 1.0}, {"b", std::nan("")}}).error()),
              "invalid input: metric value must be finite, got NaN for 'b'");
    ASSERT_TRUE(t.log_metric(run, "a", 2.0));
    auto again = ExperimentTracker::create(pattern + "/runs");
    // Only the later 2.0 is there: the finite 1.0 for a was refused together with the NaN for b,
    // so a batch with one bad value stores nothing.
    EXPECT_EQ(again->get_run(run)->metrics.at("a").size(), 1u);
  }
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace verided::ml::engine
