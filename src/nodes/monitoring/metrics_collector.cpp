// MetricsCollectorNode: aggregates the metric samples of one execution by kind (counters
// summed, gauges keeping their last value, histograms keeping every value) and renders the
// aggregates both as a snapshot object and as Prometheus exposition text.
#include <map>
#include <string>
#include <vector>

#include "core/text_forms.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"

namespace verided::nodes::monitoring {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kMetricsCollector = "MetricsCollectorNode";

std::vector<workflow::ParamDef> collector_inputs(builtin::Describe d) {
  return builtin::make_params({{"metrics", ParamType::array_of(K::Object), true, std::nullopt,
                                "Array of {name, type: counter|gauge|histogram, value, labels}"}},
                              d);
}

std::vector<workflow::ParamDef> collector_outputs(builtin::Describe d) {
  return builtin::make_params({{"recorded", K::Integer, false, std::nullopt, "Number of metrics recorded"},
                               {"prometheus_text", K::String, false, std::nullopt, "Prometheus exposition format text"},
                               {"metrics_snapshot", K::Object, false, std::nullopt, "Structured metrics snapshot"}},
                              d);
}

// The aggregates of one execution, each keyed by metric name in byte order.
struct MetricAggregates {
  std::map<std::string, double, std::less<>> counters;
  std::map<std::string, double, std::less<>> gauges;
  std::map<std::string, std::vector<double>, std::less<>> histograms;
  std::int64_t recorded = 0;
};

void record_sample(MetricAggregates& aggregates, const ValueMap& sample) {
  std::string name = text_or_unknown(sample, "name");
  const std::optional<std::string> kind = opt_string(sample, "type");
  const double value = number_member(sample, "value").value_or(1.0);
  if (kind == "histogram") {
    aggregates.histograms[std::move(name)].push_back(value);
  } else if (kind == "counter") {
    aggregates.counters[std::move(name)] += value;
  } else {
    aggregates.gauges[std::move(name)] = value;
  }
  ++aggregates.recorded;
}

MetricAggregates aggregate_samples(const core::Array& metrics) {
  MetricAggregates aggregates;
  for (const Value& element : metrics)
    if (const ValueMap* sample = element.if_object()) record_sample(aggregates, *sample);
  return aggregates;
}

// Summed in recording order, so the total is the same whichever way the text is read.
double histogram_sum(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum;
}

void append_exposition_line(std::string& text, std::string_view line) {
  if (!text.empty()) text += '\n';
  text += line;
}

void append_type_line(std::string& text, std::string_view name, std::string_view kind) {
  append_exposition_line(text, "# TYPE " + std::string(name) + " " + std::string(kind));
}

void append_sample_line(std::string& text, std::string_view name, std::string_view suffix, std::string_view number) {
  append_exposition_line(text, std::string(name) + std::string(suffix) + " " + std::string(number));
}

// No HELP lines, labels or buckets; names go out unchanged.
std::string exposition_text(const MetricAggregates& aggregates) {
  std::string text;
  for (const auto& [name, sum] : aggregates.counters) {
    append_type_line(text, name, "counter");
    append_sample_line(text, name, "", core::text_forms::float_display(sum));
  }
  for (const auto& [name, value] : aggregates.gauges) {
    append_type_line(text, name, "gauge");
    append_sample_line(text, name, "", core::text_forms::float_display(value));
  }
  for (const auto& [name, values] : aggregates.histograms) {
    append_type_line(text, name, "histogram");
    append_sample_line(text, name, "_sum", core::text_forms::float_display(histogram_sum(values)));
    append_sample_line(text, name, "_count", std::to_string(values.size()));
  }
  return text;
}

template <class Map, class ToValue>
Value snapshot_section(const Map& map, ToValue to_value) {
  ValueMap out;
  for (const auto& [name, entry] : map) out.insert(name, to_value(entry));
  return Value(std::move(out));
}

Value metrics_snapshot(const MetricAggregates& aggregates) {
  const auto number = [](double x) { return Value(x); };
  const auto list = [](const std::vector<double>& xs) {
    core::Array out;
    out.reserve(xs.size());
    for (double x : xs) out.emplace_back(x);
    return Value(std::move(out));
  };
  return Value(ValueMap{{"counters", snapshot_section(aggregates.counters, number)},
                        {"gauges", snapshot_section(aggregates.gauges, number)},
                        {"histograms", snapshot_section(aggregates.histograms, list)}});
}

async::Task<workflow::NodeResult> collect_metrics(ValueMap inputs) {
  auto metrics = data_list(inputs, "metrics");
  if (!metrics) co_return std::unexpected(std::move(metrics.error()));
  const MetricAggregates aggregates = aggregate_samples(**metrics);
  co_return ValueMap{{"metrics_snapshot", metrics_snapshot(aggregates)},
                     {"prometheus_text", Value(exposition_text(aggregates))},
                     {"recorded", Value(aggregates.recorded)}};
}

class MetricsCollectorNode final : public builtin::BuiltinNode {
 public:
  MetricsCollectorNode()
      : BuiltinNode(kMetricsCollector, collector_inputs(builtin::Describe::Yes),
                    collector_outputs(builtin::Describe::Yes)) {}

  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    return collect_metrics(std::move(inputs));
  }
};

}  // namespace

workflow::NodeMetadata metrics_collector_metadata() {
  return catalogue::metadata(catalogue::row(kMetricsCollector, kCategory), collector_inputs(builtin::Describe::No),
                             collector_outputs(builtin::Describe::No));
}

std::unique_ptr<workflow::NodeFactory> metrics_collector_factory() {
  return std::make_unique<catalogue::Factory>(metrics_collector_metadata(),
                                              &make_config_free_node<MetricsCollectorNode>);
}

}  // namespace verided::nodes::monitoring
