// PerformanceBenchmarkNode: reduces timing samples in nanoseconds (given by the workflow,
// or taken here as the interval between two consecutive monotonic clock readings) to
// mean, population deviation, extremes, interpolated percentiles and throughput.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <vector>

#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::monitoring {

namespace {

using core::Value;
using core::ValueMap;
using K = workflow::ParamType::Kind;

constexpr std::string_view kPerformanceBenchmark = "PerformanceBenchmarkNode";
constexpr std::int64_t kDefaultIterations = 100;
constexpr std::int64_t kDefaultWarmup = 10;
// Counts are clamped to [0, this]: a negative count takes no passes, and no count can ask
// for a sample list beyond 80 MB or a run of more than a few seconds.
constexpr std::int64_t kMaxPasses = 10'000'000;

// A negative count is refused rather than run as none.
const workflow::NodeSettings& benchmark_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "values",
       .kind = settings::SettingKind::Array,
       .description = "Pre-collected timing values in nanoseconds (alternative to operation)",
       .element = settings::SettingKind::Number},
      {.key = "iterations",
       .kind = settings::SettingKind::Count,
       .description = "Number of iterations (default: 100)",
       .default_value = Value(kDefaultIterations)},
      {.key = "warmup_iterations",
       .kind = settings::SettingKind::Count,
       .description = "Number of warmup iterations (default: 10)",
       .default_value = Value(kDefaultWarmup)},
  }};
  return declared;
}

std::vector<workflow::ParamDef> benchmark_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"mean_ns", K::Float, false, std::nullopt, "Mean execution time in nanoseconds"},
       {"std_dev_ns", K::Float, false, std::nullopt, "Standard deviation in nanoseconds"},
       {"min_ns", K::Float, false, std::nullopt, "Minimum execution time in nanoseconds"},
       {"max_ns", K::Float, false, std::nullopt, "Maximum execution time in nanoseconds"},
       {"p50_ns", K::Float, false, std::nullopt, "50th percentile (median) in nanoseconds"},
       {"p95_ns", K::Float, false, std::nullopt, "95th percentile in nanoseconds"},
       {"p99_ns", K::Float, false, std::nullopt, "99th percentile in nanoseconds"},
       {"throughput_ops_per_sec", K::Float, false, std::nullopt, "Operations per second based on mean time"},
       {"sample_count", K::Integer, false, std::nullopt, "Number of samples collected"}},
      d);
}

std::vector<double> given_samples(const core::Array& values) {
  std::vector<double> samples;
  samples.reserve(values.size());
  for (const Value& v : values)
    if (const std::optional<double> x = number_value(v)) samples.push_back(*x);
  return samples;
}

// One past the most passes a run takes is held to that many.
std::size_t pass_count(const settings::Values& now, std::string_view key) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(now.count(key), kMaxPasses));
}

// One pass: the interval between two consecutive clock readings, never negative.
double clock_interval_ns() {
  const auto first = std::chrono::steady_clock::now();
  const auto second = std::chrono::steady_clock::now();
  const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(second - first).count();
  return interval > 0 ? static_cast<double>(interval) : 0.0;
}

// The list is sized before the passes, so nothing is allocated inside the measured loop.
std::vector<double> measured_samples(std::size_t warmup, std::size_t iterations) {
  for (std::size_t i = 0; i < warmup; ++i) (void)clock_interval_ns();
  std::vector<double> samples;
  samples.reserve(iterations);
  for (std::size_t i = 0; i < iterations; ++i) samples.push_back(clock_interval_ns());
  return samples;
}

// Linear interpolation between the two sorted samples around rank p × (n − 1).
double interpolated_percentile(std::span<const double> sorted, double p) {
  const double rank = p * static_cast<double>(sorted.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(rank));
  const auto hi = static_cast<std::size_t>(std::ceil(rank));
  if (lo == hi) return sorted[lo];
  const double f = rank - static_cast<double>(lo);
  return sorted[hi] * f + sorted[lo] * (1.0 - f);
}

ValueMap zero_statistics() {
  return ValueMap{{"mean_ns", Value(0.0)},
                  {"std_dev_ns", Value(0.0)},
                  {"min_ns", Value(0.0)},
                  {"max_ns", Value(0.0)},
                  {"p50_ns", Value(0.0)},
                  {"p95_ns", Value(0.0)},
                  {"p99_ns", Value(0.0)},
                  {"throughput_ops_per_sec", Value(0.0)},
                  {"sample_count", Value(std::int64_t{0})}};
}

// The nine outputs of a sample list; NaN samples, which only `values` can bring, sort last.
ValueMap benchmark_statistics(std::span<const double> samples) {
  if (samples.empty()) return zero_statistics();
  const PopulationFigures figures = population_figures(samples);
  const double mean = figures.mean;
  const std::vector<double> sorted = sorted_ascending({samples.begin(), samples.end()});
  return ValueMap{{"mean_ns", Value(mean)},
                  {"std_dev_ns", Value(figures.stddev)},
                  {"min_ns", Value(sorted.front())},
                  {"max_ns", Value(sorted.back())},
                  {"p50_ns", Value(interpolated_percentile(sorted, 0.5))},
                  {"p95_ns", Value(interpolated_percentile(sorted, 0.95))},
                  {"p99_ns", Value(interpolated_percentile(sorted, 0.99))},
                  {"throughput_ops_per_sec", Value(mean > 0.0 ? 1'000'000'000.0 / mean : 0.0)},
                  {"sample_count", Value(static_cast<std::int64_t>(samples.size()))}};
}

async::Task<workflow::NodeResult> run_benchmark(const settings::Values&, settings::Values now, ValueMap inputs) {
  if (const core::Array* list = node_config::find_array(inputs, "values"))
    co_return benchmark_statistics(given_samples(*list));
  co_return benchmark_statistics(
      measured_samples(pass_count(now, "warmup_iterations"), pass_count(now, "iterations")));
}

DeclaredType benchmark_type() {
  return declared_type(kPerformanceBenchmark, benchmark_settings(), &benchmark_outputs, &run_benchmark);
}

}  // namespace

workflow::NodeMetadata performance_benchmark_metadata() { return declared_type_metadata(benchmark_type()); }

std::unique_ptr<workflow::NodeFactory> performance_benchmark_factory() { return declared_factory(benchmark_type()); }

}  // namespace verided::nodes::monitoring
