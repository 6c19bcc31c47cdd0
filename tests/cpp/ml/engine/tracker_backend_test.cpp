/*
 * Tests the in-memory run tracker and the small conversions around it: run ids, epoch times and
 * status names. The tracker reads time through a clock that the test shares and moves by hand, so
 * timestamps and ordering are exact. Within a test, later checks build on the runs and metrics
 * logged before, so the order of calls matters.
 */
#include "ml/engine/tracker_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace verided::ml::engine {
namespace {

using std::chrono::milliseconds;

// A clock the test moves by hand.
struct StepClock {
  // Shared ownership lets the function returned by clock see later advances, and keeps the time
  // alive even if the StepClock is gone.
  std::shared_ptr<TimePoint> now = std::make_shared<TimePoint>(milliseconds(1'700'000'000'000));
  verided::core::WallClock clock() const {
    auto p = now;
    return [p] { return *p; };
  }
  void advance(milliseconds d) const { *now += d; }
};

std::string run_msg(const MlError& e) { return e.message(); }

TEST(InMemoryTrackerBackendTest, RunsMetricsParamsTagsAndArtifacts) {
  StepClock clock;
  InMemoryTrackerBackend b(clock.clock());
  EXPECT_EQ(*b.start_run("first"), "run-1");
  EXPECT_EQ(*b.start_run_in_experiment("exp", "second"), "run-2");

  for (double v : {0.9, 0.5, 0.3}) ASSERT_TRUE(b.log_metric("run-1", "loss", v).has_value());
  ASSERT_TRUE(b.log_metric_at_step("run-1", "acc", 0.1, 10).has_value());
  ASSERT_TRUE(b.log_metric_at_step("run-1", "acc", 0.2, 20).has_value());
  clock.advance(milliseconds(5));
  // The automatic step is the number of entries already logged for the metric, here 2, not the
  // last step plus one, which would be 21.
  ASSERT_TRUE(b.log_metric("run-1", "acc", 0.3).has_value());
  clock.advance(milliseconds(5));
  ASSERT_TRUE(b.log_metrics("run-2", {{"b", 2.0}, {"a", 1.0}}).has_value());

  std::vector<std::uint64_t> steps;
  // The result gets a name because a loop directly over the dereferenced call could run over a
  // temporary that is already destroyed.
  const auto loss = b.get_metric_history("run-1", "loss");
  for (const auto& e : *loss) steps.push_back(e.step);
  EXPECT_EQ(steps, (std::vector<std::uint64_t>{0, 1, 2}));
  steps.clear();
  const auto acc = b.get_metric_history("run-1", "acc");
  for (const auto& e : *acc) steps.push_back(e.step);
  EXPECT_EQ(steps, (std::vector<std::uint64_t>{10, 20, 2}));
  // A known run with an unknown metric gives an empty history, not an error.
  EXPECT_TRUE(b.get_metric_history("run-1", "absent")->empty());
  const auto run2 = *b.get_run("run-2");
  EXPECT_EQ(run2.experiment_name, "exp");
  ASSERT_EQ(run2.metrics.size(), 2u);
  EXPECT_EQ(run2.metrics.at("a").front().step, 0u);
  EXPECT_EQ(run2.metrics.at("a").front().timestamp, run2.metrics.at("b").front().timestamp);

  ASSERT_TRUE(b.log_params("run-1", {{"alpha", 1.0}, {"k", std::int64_t{3}}}).has_value());
  // Logging a parameter again replaces its value, even with another type, and leaves k alone.
  ASSERT_TRUE(b.log_params("run-1", {{"alpha", std::string("x")}}).has_value());
  ASSERT_TRUE(b.set_tag("run-1", "t", "a").has_value());
  ASSERT_TRUE(b.set_tag("run-1", "t", "b").has_value());
  ASSERT_TRUE(b.log_artifact("run-1", "model.bin", "12345").has_value());
  const auto run1 = *b.get_run("run-1");
  EXPECT_EQ(run1.experiment_name, std::nullopt);
  EXPECT_EQ(run1.params.at("alpha"), core::ParamValue(std::string("x")));
  EXPECT_EQ(run1.params.at("k"), core::ParamValue(std::int64_t{3}));
  EXPECT_EQ(run1.tags.at("t"), "b");
  ASSERT_EQ(run1.artifacts.size(), 1u);
  EXPECT_EQ(run1.artifacts[0].name, "model.bin");
  EXPECT_EQ(run1.artifacts[0].size_bytes, 5u);
  EXPECT_EQ(run1.status, RunStatus::Running);
  EXPECT_FALSE(run1.end_time.has_value());

  EXPECT_EQ(run_msg(b.log_metric("run-9", "x", 1).error()), "invalid input: run 'run-9' not found");
  EXPECT_EQ(run_msg(b.get_run("run-9").error()), "invalid input: run 'run-9' not found");
  EXPECT_EQ(run_msg(b.end_run("nope").error()), "invalid input: run 'nope' not found");
}

TEST(InMemoryTrackerBackendTest, StatusesOverwriteAndEndTimesMove) {
  StepClock clock;
  InMemoryTrackerBackend b(clock.clock());
  const std::string id = *b.start_run("r");
  // Lambdas without captures convert to plain function pointers, so one table can hold calls to
  // three methods. Completed comes twice in a row to show that ending an ended run is accepted.
  const struct {
    bool (*apply)(InMemoryTrackerBackend&, const std::string&);
    RunStatus status;
  } steps[] = {
      {[](InMemoryTrackerBackend& t, const std::string& i) { return t.end_run(i).has_value(); }, RunStatus::Completed},
      {[](InMemoryTrackerBackend& t, const std::string& i) { return t.end_run(i).has_value(); }, RunStatus::Completed},
      {[](InMemoryTrackerBackend& t, const std::string& i) { return t.fail_run(i).has_value(); }, RunStatus::Failed},
      {[](InMemoryTrackerBackend& t, const std::string& i) { return t.kill_run(i).has_value(); }, RunStatus::Killed},
      {[](InMemoryTrackerBackend& t, const std::string& i) { return t.end_run(i).has_value(); }, RunStatus::Completed},
  };
  for (const auto& s : steps) {
    // Without a new time before each step, the repeated end_run could not show that the end time
    // moves again.
    clock.advance(milliseconds(7));
    ASSERT_TRUE(s.apply(b, id));
    const auto r = *b.get_run(id);
    EXPECT_EQ(r.status, s.status);
    EXPECT_EQ(r.end_time, *clock.now);
  }
  ASSERT_TRUE(b.kill_run(id).has_value());
  // Even a killed run still takes metrics.
  ASSERT_TRUE(b.log_metric(id, "late", 1.0).has_value());
  EXPECT_EQ(b.get_metric_history(id, "late")->size(), 1u);
}

TEST(InMemoryTrackerBackendTest, ListingNewestFirstAndPoisonedLock) {
  StepClock clock;
  InMemoryTrackerBackend b(clock.clock());
  // Ten runs share one start time, so their order rests on the run number alone.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(b.start_run("same-time").has_value());
  clock.advance(milliseconds(1));
  ASSERT_TRUE(b.start_run("later").has_value());
  std::vector<std::string> ids;
  for (const auto& r : b.list_runs()) ids.push_back(r.run_id);
  // run-10 sorts before run-9: the number counts, not the text.
  EXPECT_EQ(ids, (std::vector<std::string>{"run-11", "run-10", "run-9", "run-8", "run-7", "run-6",
                                           "run-5", "run-4", "run-3", "run-2", "run-1"}));

  // The callback throws while the lock is held, which poisons it; the calls below that return a
  // Result then report this, reads as well as writes.
  EXPECT_THROW(b.with_runs_for_test([](auto&) { throw std::runtime_error("holder failed"); }),
               std::runtime_error);
  const std::string poisoned =
      "invalid input: tracker lock poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(run_msg(b.start_run("x").error()), poisoned);
  EXPECT_EQ(run_msg(b.log_metric("run-1", "m", 1.0).error()), poisoned);
  EXPECT_EQ(run_msg(b.get_run("run-1").error()), poisoned);
  // list_runs returns a plain list with no room for an error, and still yields all 11 runs.
  EXPECT_EQ(b.list_runs().size(), 11u);
}

TEST(TrackedRunTest, RunNumbersAndEpochMillis) {
  const struct {
    const char* id;
    // Text that is no valid run number gives 0. 18446744073709551615 is the largest 64-bit value,
    // so one more overflows to 0; a missing number, trailing letters, another prefix or a sign do
    // the same.
    std::uint64_t number;
  } ids[] = {{"run-1", 1}, {"run-18446744073709551615", 18446744073709551615ull},
             {"run-18446744073709551616", 0}, {"run-", 0}, {"run-1a", 0}, {"job-3", 0},
             {"run--1", 0}};
  for (const auto& c : ids) EXPECT_EQ(run_number(c.id), c.number) << c.id;
  // 1500999 microseconds are cut to 1500 ms, not rounded to 1501.
  EXPECT_EQ(to_epoch_ms(TimePoint(std::chrono::microseconds(1'500'999))), 1500u);
  // A time before the epoch is clamped to 0; converted to unsigned as it is, it would wrap to a
  // huge value.
  EXPECT_EQ(to_epoch_ms(TimePoint(-std::chrono::milliseconds(5))), 0u);
  EXPECT_EQ(to_epoch_ms(from_epoch_ms(1'700'000'000'123)), 1'700'000'000'123u);
  for (RunStatus s : {RunStatus::Running, RunStatus::Completed, RunStatus::Failed, RunStatus::Killed}) {
    EXPECT_EQ(run_status_from_text(run_status_text(s)), s);
  }
  EXPECT_EQ(run_status_text(RunStatus::Killed), "KILLED");
  EXPECT_EQ(run_status_from_text("running"), std::nullopt);
}

}  // namespace
}  // namespace verided::ml::engine
