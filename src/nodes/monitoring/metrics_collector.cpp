// MetricsCollectorNode: aggregates the metric samples of one execution by kind (counters
// summed, gauges keeping their last value, histograms keeping every value) and renders the
// aggregates both as a snapshot object and as Prometheus exposition text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text_forms.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_util.hpp"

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

// Metric names to their aggregate, looked up by the name's bytes without copying them; a
// name is copied once, when it first appears. Listed in byte order only at the end. Names
// are mostly short: up to 16 bytes are mixed as two words, longer ones by the library hash.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    constexpr std::size_t kShort = 16;
    if (name.size() > kShort) return std::hash<std::string_view>{}(name);
    std::uint64_t words[2] = {0, 0};
    std::memcpy(words, name.data(), name.size());
    const std::uint64_t h = (words[0] ^ (words[1] * 0x9E3779B97F4A7C15ULL) ^ name.size()) * 0xFF51AFD7ED558CCDULL;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};
template <class T>
using ByName = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

template <class T>
T& aggregate_of(ByName<T>& map, std::string_view name) {
  auto it = map.find(name);
  if (it == map.end()) it = map.emplace(std::string(name), T{}).first;
  return it->second;
}

template <class T>
std::vector<const typename ByName<T>::value_type*> in_name_order(const ByName<T>& map) {
  std::vector<const typename ByName<T>::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// The aggregates of one execution.
struct MetricAggregates {
  ByName<double> counters;
  ByName<double> gauges;
  ByName<std::vector<double>> histograms;
  std::int64_t recorded = 0;
};

// The members of a sample the collector reads; null when absent.
struct SampleMembers {
  const Value* name = nullptr;
  const Value* kind = nullptr;
  const Value* value = nullptr;
};

// One walk over a small sample's entries in place of a search per member; a large one is
// searched.
SampleMembers sample_members(const ValueMap& sample) {
  constexpr std::size_t kWalked = 8;
  static const core::SharedText name_key{"name"}, type_key{"type"}, value_key{"value"};
  if (sample.size() > kWalked) return {sample.find("name"), sample.find("type"), sample.find("value")};
  SampleMembers m;
  for (const auto& [key, member] : sample) {
    if (key == name_key) m.name = &member;
    else if (key == type_key) m.kind = &member;
    else if (key == value_key) m.value = &member;
  }
  return m;
}

const core::SharedText* text_of(const Value* member) { return member != nullptr ? member->if_string() : nullptr; }

void record_sample(MetricAggregates& aggregates, const ValueMap& sample) {
  const SampleMembers members = sample_members(sample);
  const core::SharedText* name_text = text_of(members.name);
  const std::string_view name = name_text != nullptr ? name_text->view() : kUnknown;
  const core::SharedText* kind = text_of(members.kind);
  const double value = (members.value != nullptr ? number_value(*members.value) : std::nullopt).value_or(1.0);
  if (kind != nullptr && kind->view() == "histogram") {
    aggregate_of(aggregates.histograms, name).push_back(value);
  } else if (kind != nullptr && kind->view() == "counter") {
    aggregate_of(aggregates.counters, name) += value;
  } else {
    aggregate_of(aggregates.gauges, name) = value;
  }
  ++aggregates.recorded;
}

// How far ahead of the sample being recorded the loop asks for a sample's entries.
constexpr std::size_t kLookAhead = 8;

// Lets each sample go once recorded: the aggregates keep copies of what they need.
MetricAggregates aggregate_samples(core::Array& metrics) {
  MetricAggregates aggregates;
  for (std::size_t i = 0; i < metrics.size(); ++i) {
    if (i + kLookAhead < metrics.size())
      if (const ValueMap* ahead = metrics[i + kLookAhead].if_object()) node_util::prefetch_entries(*ahead);
    if (const ValueMap* sample = metrics[i].if_object()) record_sample(aggregates, *sample);
    metrics[i] = Value();
  }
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
  for (const auto* counter : in_name_order(aggregates.counters)) {
    append_type_line(text, counter->first, "counter");
    append_sample_line(text, counter->first, "", core::text_forms::float_display(counter->second));
  }
  for (const auto* gauge : in_name_order(aggregates.gauges)) {
    append_type_line(text, gauge->first, "gauge");
    append_sample_line(text, gauge->first, "", core::text_forms::float_display(gauge->second));
  }
  for (const auto* histogram : in_name_order(aggregates.histograms)) {
    append_type_line(text, histogram->first, "histogram");
    append_sample_line(text, histogram->first, "_sum", core::text_forms::float_display(histogram_sum(histogram->second)));
    append_sample_line(text, histogram->first, "_count", std::to_string(histogram->second.size()));
  }
  return text;
}

template <class T, class ToValue>
Value snapshot_section(const ByName<T>& map, ToValue to_value) {
  std::vector<ValueMap::Entry> entries;
  entries.reserve(map.size());
  for (const auto* entry : in_name_order(map)) entries.emplace_back(entry->first, to_value(entry->second));
  return Value(ValueMap::from_entries(std::move(entries)));
}

Value metrics_snapshot(const MetricAggregates& aggregates) {
  const auto number = [](double x) { return Value(x); };
  const auto list = [](const std::vector<double>& xs) {
    core::Array out;
    out.reserve(xs.size());
    for (double x : xs) out.emplace_back(x);
    return Value(std::move(out));
  };
  return Value(node_util::map_of("counters", snapshot_section(aggregates.counters, number), "gauges",
                                 snapshot_section(aggregates.gauges, number), "histograms",
                                 snapshot_section(aggregates.histograms, list)));
}

async::Task<workflow::NodeResult> collect_metrics(ValueMap inputs) {
  auto metrics = owned_data_list(inputs, "metrics");
  if (!metrics) co_return std::unexpected(std::move(metrics.error()));
  const MetricAggregates aggregates = aggregate_samples(**metrics);
  co_return node_util::map_of("metrics_snapshot", metrics_snapshot(aggregates), "prometheus_text",
                               exposition_text(aggregates), "recorded", aggregates.recorded);
}

ConfigFreeType collector_type() {
  return described_type(kMetricsCollector, &collector_inputs, &collector_outputs, &collect_metrics);
}

}  // namespace

workflow::NodeMetadata metrics_collector_metadata() { return config_free_metadata(collector_type()); }

std::unique_ptr<workflow::NodeFactory> metrics_collector_factory() { return config_free_factory(collector_type()); }

}  // namespace verided::nodes::monitoring
