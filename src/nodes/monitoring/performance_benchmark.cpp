// PerformanceBenchmarkNode: reduces timing samples in nanoseconds (given by the workflow,
// or taken here as the interval between two consecutive monotonic clock readings) to
// mean, population deviation, extremes, interpolated percentiles and throughput.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <vector>

#include "nodes/builtin_node.hpp"
#include "core/result_try.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::monitoring {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kPerformanceBenchmark = "PerformanceBenchmarkNode";
constexpr std::int64_t kDefaultIterations = 100;
constexpr std::int64_t kDefaultWarmup = 10;
// Counts are clamped to [0, this]: a negative count takes no passes, and no count can ask
// for a sample list beyond 80 MB or a run of more than a few seconds.
constexpr std::int64_t kMaxPasses = 10'000'000;

std::vector<workflow::ParamDef> benchmark_inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"values", ParamType::array_of(K::Float), false, std::nullopt,
        "Pre-collected timing values in nanoseconds (alternative to operation)"},
       {"iterations", K::Integer, false, std::nullopt, "Number of iterations (default: 100)"},
       {"warmup_iterations", K::Integer, false, std::nullopt, "Number of warmup iterations (default: 10)"}},
      d);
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

// A negative count is refused rather than run as none; one past the most passes a run takes
// is held to that many.
Result<std::size_t, NodeError> pass_count(const ValueMap& inputs, std::string_view key, std::int64_t fallback) {
  VERIDED_TRY(count, node_config::bounded_count(inputs, key, static_cast<std::uint64_t>(fallback),
                                                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return static_cast<std::size_t>(std::min<std::uint64_t>(*count, kMaxPasses));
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

async::Task<workflow::NodeResult> run_benchmark(ValueMap inputs) {
  if (const Value* values = inputs.find("values"); values != nullptr && !values->is_null()) {
    const core::Array* list = values->if_array();
    if (list == nullptr) co_return std::unexpected(node_config::wrong_kind("values", "an array of numbers", *values));
    co_return benchmark_statistics(given_samples(*list));
  }
  VERIDED_CO_TRY(given_iterations, pass_count(inputs, "iterations", kDefaultIterations));
  VERIDED_CO_TRY(given_warmup, pass_count(inputs, "warmup_iterations", kDefaultWarmup));
  const std::size_t iterations = *given_iterations;
  const std::size_t warmup = *given_warmup;
  co_return benchmark_statistics(measured_samples(warmup, iterations));
}

ConfigFreeType benchmark_type() {
  return described_type(kPerformanceBenchmark, &benchmark_inputs, &benchmark_outputs, &run_benchmark);
}

}  // namespace

workflow::NodeMetadata performance_benchmark_metadata() { return config_free_metadata(benchmark_type()); }

std::unique_ptr<workflow::NodeFactory> performance_benchmark_factory() { return config_free_factory(benchmark_type()); }

}  // namespace verided::nodes::monitoring
