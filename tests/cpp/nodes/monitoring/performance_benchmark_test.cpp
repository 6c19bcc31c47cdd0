// PerformanceBenchmarkNode: statistics of given samples (interpolated percentiles, NaN),
// the measured mode and its clamped counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "monitoring_test_support.hpp"

namespace verided::nodes::monitoring {
namespace {

using core::Value;
using core::ValueMap;
using testing::float_at;
using testing::int_at;
using testing::list;
using testing::outputs_of;

using testing::kNaN;

// Checks the benchmark node by its output map, whose times are in nanoseconds. Given an array of
// values, the node sorts the numbers and summarises them. Without one it times its own clock
// readings, so those tests can check counts and ordering but no exact figures. Each test goes
// through this helper for runs that must succeed and reads the error directly for runs that must
// be refused.
ValueMap run_benchmark_node(ValueMap inputs) { return outputs_of("PerformanceBenchmarkNode", std::move(inputs)); }

// Cases fill this by position, so the field order matters. Throughput is 1e9 divided by the mean,
// or 0 when the mean is 0.
struct BenchStats {
  double mean, std_dev, min, max, p50, p95, p99, throughput;
  std::int64_t count;
};

// EXPECT_DOUBLE_EQ accepts a difference of up to 4 units in the last place, so a check to the last
// bit needs EXPECT_EQ. The size check makes an added output fail here too.
void expect_bench_stats(const ValueMap& out, const BenchStats& want, const std::string& what) {
  EXPECT_DOUBLE_EQ(float_at(out, "mean_ns"), want.mean) << what;
  EXPECT_DOUBLE_EQ(float_at(out, "std_dev_ns"), want.std_dev) << what;
  EXPECT_DOUBLE_EQ(float_at(out, "min_ns"), want.min) << what;
  EXPECT_DOUBLE_EQ(float_at(out, "max_ns"), want.max) << what;
  EXPECT_DOUBLE_EQ(float_at(out, "p50_ns"), want.p50) << what;
  EXPECT_DOUBLE_EQ(float_at(out, "p95_ns"), want.p95) << what;
  EXPECT_DOUBLE_EQ(float_at(out, "p99_ns"), want.p99) << what;
  EXPECT_DOUBLE_EQ(float_at(out, "throughput_ops_per_sec"), want.throughput) << what;
  EXPECT_EQ(int_at(out, "sample_count"), want.count) << what;
  EXPECT_EQ(out.size(), 9u) << what;
}

TEST(PerformanceBenchmark, SummarisesGivenSamples) {
  struct Case {
    const char* what;
    Value values;
    BenchStats want;
  };
  const BenchStats zeros{0, 0, 0, 0, 0, 0, 0, 0, 0};
  // With 100, 200, 300 and 400, p95 has rank 0.95 × 3 = 2.85, giving 300 × 0.15 + 400 × 0.85 =
  // 385. The deviation divides by n: (22500 + 2500 + 2500 + 22500) / 4 = 12500 before the root.
  const Case cases[] = {
      {"four samples, unsorted",
       list({Value(300), Value(100), Value(400), Value(200)}),
       {250, std::sqrt(12500.0), 100, 400, 250, 385, 396.99999999999994, 4'000'000, 4}},
      {"one sample", list({Value(5)}), {5, 0, 5, 5, 5, 5, 5, 200'000'000, 1}},
      {"empty", list({}), zeros},
      {"no numbers", list({Value("a"), Value()}), zeros},
      {"numbers among others",
       list({Value(1), Value("x"), Value(3.5)}),
       {2.25, 1.25, 1, 3.5, 2.25, 3.375, 3.475, 1e9 / 2.25, 2}},
      {"all zero", list({Value(0), Value(0.0)}), {0, 0, 0, 0, 0, 0, 0, 0, 2}},
  };
  // An iteration count of 5 goes along with each case, yet the expected counts are those of the
  // numbers given: values win over measuring.
  for (const Case& c : cases)
    expect_bench_stats(run_benchmark_node({{"values", c.values}, {"iterations", Value(5)}}), c.want, c.what);
  // The interpolation is computed as written, hi × f + lo × (1 − f), to the last bit.
  EXPECT_EQ(
      float_at(run_benchmark_node({{"values", list({Value(100), Value(200), Value(300), Value(400)})}}), "p99_ns"),
      396.99999999999994);
}

TEST(PerformanceBenchmark, NaNSamplesSortLast) {
  const ValueMap out = run_benchmark_node({{"values", list({Value(kNaN), Value(3), Value(1)})}});
  EXPECT_EQ(float_at(out, "min_ns"), 1.0);
  // Rank 0.5 × 2 = 1 falls exactly on the second sample. The NaN after it must not enter the sum,
  // since NaN × 0 is NaN.
  EXPECT_EQ(float_at(out, "p50_ns"), 3.0);
  EXPECT_TRUE(std::isnan(float_at(out, "max_ns")));
  EXPECT_TRUE(std::isnan(float_at(out, "mean_ns")));
  EXPECT_EQ(int_at(out, "sample_count"), 3);
}

TEST(PerformanceBenchmark, MeasuresClockReadingsWithoutValues) {
  struct Case {
    ValueMap inputs;
    std::int64_t count;
  };
  // Null values count as absent and lead to measuring, with 100 iterations when none are given.
  // Zero iterations is a valid request that yields no samples.
  const Case cases[] = {
      {{}, 100},
      {{{"values", Value()}}, 100},
      {{{"iterations", Value(7)}, {"warmup_iterations", Value(0)}}, 7},
      {{{"iterations", Value(0)}}, 0},
  };
  for (const Case& c : cases) {
    const ValueMap out = run_benchmark_node(c.inputs);
    EXPECT_EQ(int_at(out, "sample_count"), c.count) << c.inputs.debug();
    EXPECT_GE(float_at(out, "min_ns"), 0.0);
    EXPECT_LE(float_at(out, "min_ns"), float_at(out, "p50_ns"));
    EXPECT_LE(float_at(out, "p99_ns"), float_at(out, "max_ns"));
  }
  EXPECT_EQ(nodes::testing::error_of(testing::run_monitor("PerformanceBenchmarkNode", {{"iterations", Value(50.0)}})),
            "invalid input 'iterations': expected a non-negative integer, got a float (value not shown)");
  // A negative count, or values of another kind, are refused rather than measured as none
  // or as clock readings.
  EXPECT_EQ(nodes::testing::error_of(testing::run_monitor("PerformanceBenchmarkNode", {{"warmup_iterations", Value(-1)}})),
            "invalid input 'warmup_iterations': expected a non-negative integer, got -1");
  EXPECT_EQ(nodes::testing::error_of(testing::run_monitor("PerformanceBenchmarkNode", {{"values", Value("100,200")}})),
            "invalid input 'values': expected an array, got a string (value not shown)");
}

// The sample count is the event: an unclamped run would not end (nor fit in memory) before
// the test's time-out.
TEST(PerformanceBenchmark, HugeCountsAreClampedInsteadOfExhaustingMemory) {
  // One warm-up round keeps the huge count on the measured iterations alone.
  const ValueMap out = run_benchmark_node(
      {{"iterations", Value(std::numeric_limits<std::int64_t>::max())}, {"warmup_iterations", Value(std::int64_t{1})}});
  EXPECT_EQ(int_at(out, "sample_count"), 10'000'000);
}

}  // namespace
}  // namespace verided::nodes::monitoring
