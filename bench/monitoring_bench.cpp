// The monitoring family's bulk paths: LogProcessorNode over access-log lines and
// MetricsCollectorNode over metric samples. Reads the lines (one a line) and the samples
// (name, kind and value separated by tabs) that bench_monitoring.py wrote, so both sides
// work on the same data, runs one execution per run on the family's own factories and
// prints the best of RUNS times in milliseconds with a digest of the outputs. A time is the
// whole execution, from the call to the outputs (the metrics collector frees its copy of the
// samples on a blocking thread, outside it):
//   log_ms <ms> matched <n> errors <n> warnings <n> extracted <n>
//   metrics_ms <ms> recorded <n> text_bytes <n>      (or "metrics_ms skipped <reason>")
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "node_bench.hpp"
#include "core/value.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "workflow/node_registry.hpp"

namespace {

using verided::core::Value;
using verided::core::ValueMap;

std::vector<std::string> read_lines(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

using verided::bench::best_run;

std::unique_ptr<verided::workflow::Node> create(const verided::workflow::NodeRegistry& registry, std::string_view type) {
  auto node = registry.create(type, {});
  if (!node) verided::bench::die(node.error().message());
  return std::move(*node);
}

void bench_log_processor(const verided::workflow::NodeRegistry& registry, const char* path, int runs) {
  verided::core::Array lines;
  for (std::string& line : read_lines(path)) lines.emplace_back(std::move(line));
  const ValueMap inputs{
      {"log_lines", Value(std::move(lines))},
      {"format", Value("nginx")},
      {"filters", Value(verided::core::Array{Value(ValueMap{{"field", Value("method")}, {"operator", Value("eq")}, {"value", Value("GET")}})})},
      {"fields_to_extract", Value(verided::core::Array{Value("status")})}};
  double best = 0;
  const ValueMap out = best_run(*create(registry, "LogProcessorNode"), inputs, runs, best);
  const ValueMap& extracted = out.find("extracted_fields")->as_object();
  const Value* status = extracted.find("status");
  std::printf("log_ms %.3f matched %lld errors %lld warnings %lld extracted %zu\n", best,
              static_cast<long long>(out.find("matched_count")->as_integer()),
              static_cast<long long>(out.find("error_count")->as_integer()),
              static_cast<long long>(out.find("warning_count")->as_integer()), status ? status->as_array().size() : 0);
}

void bench_metrics_collector(const verided::workflow::NodeRegistry& registry, const char* path, int runs) {
  if (registry.has_type("MetricsCollectorNode") == nullptr) {
    std::printf("metrics_ms skipped MetricsCollectorNode is not registered in this build\n");
    return;
  }
  verided::core::Array samples;
  for (const std::string& line : read_lines(path)) {
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) verided::bench::die("bench_monitoring: bad sample line");
    samples.emplace_back(ValueMap{{"name", Value(line.substr(0, tab1))},
                                  {"type", Value(line.substr(tab1 + 1, tab2 - tab1 - 1))},
                                  {"value", Value(std::strtod(line.c_str() + tab2 + 1, nullptr))}});
  }
  double best = 0;
  const ValueMap out = best_run(*create(registry, "MetricsCollectorNode"), ValueMap{{"metrics", Value(std::move(samples))}}, runs, best);
  std::printf("metrics_ms %.3f recorded %lld text_bytes %zu\n", best,
              static_cast<long long>(out.find("recorded")->as_integer()), out.find("prometheus_text")->as_string().view().size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_monitoring RUNS LOG_LINES METRIC_SAMPLES\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  verided::workflow::NodeRegistry registry;
  verided::nodes::monitoring::register_monitoring_nodes(registry);
  bench_log_processor(registry, argv[2], runs);
  bench_metrics_collector(registry, argv[3], runs);
  return 0;
}
