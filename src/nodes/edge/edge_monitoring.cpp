// EdgeMonitoringNode: judges the health of a fleet of edge nodes from one snapshot of their
// CPU and memory utilisation against four configured percentage thresholds.
#include <fmt/format.h>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/edge_readings.hpp"
#include "nodes/edge/internal/settled_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::edge {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kMonitoringNode = "EdgeMonitoringNode";

// One element of `nodes_metrics` after defaults are applied, so later steps need not deal with
// missing members. Percentages are on the 0 to 100 scale of the thresholds, not fractions.
struct Reading {
  std::string node_id;
  double cpu_percent;
  double memory_percent;
};

// The values 0, 1 and 2 index the counters in `aggregate`, which reads them back by position.
// Reordering the names would swap the reported counts.
enum class Health { Healthy, Degraded, Unhealthy };

// Four limits in percent. Their field order matters, because `settle_thresholds` fills them by
// position.
struct Thresholds {
  double cpu_degraded;
  double cpu_unhealthy;
  double memory_degraded;
  double memory_unhealthy;

  Health classify(const Reading& r) const {
    // The worse class is tested first, since a reading past the unhealthy limit usually passes the
    // degraded one as well. Either metric is enough and the limit itself counts. With the default
    // limits, CPU 92 and memory 40 is unhealthy, CPU 70 and memory 50 is degraded, and CPU 69.9
    // with memory 74.9 is healthy.
    if (r.cpu_percent >= cpu_unhealthy || r.memory_percent >= memory_unhealthy) return Health::Unhealthy;
    if (r.cpu_percent >= cpu_degraded || r.memory_percent >= memory_degraded) return Health::Degraded;
    return Health::Healthy;
  }
};

// Must keep the order of the `operation` words, as `answer_monitoring` casts the word's position
// to this type.
enum class MonitoringOperation { Aggregate, Health, Summary, Threshold };

// A threshold given for one run, over the configured one: no default of its own.
settings::SettingDef threshold_override(std::string key) {
  // Built from `percent_threshold` so that an override follows the same rules as the configured
  // threshold. The 0.0 is only there to fill the argument and is cleared below.
  settings::SettingDef s = percent_threshold(std::move(key), "Overrides the configured threshold of that name", 0.0);
  s.read = settings::SettingRead::Run;
  // An empty default keeps "not given" apart from a real 0. With 0.0 left in place, an override
  // object that names one threshold could pull the other three down to zero.
  s.default_value = Value();
  return s;
}

// Each threshold is a percentage from 0 to 100: a NaN one is never crossed, so the check it
// guards would never fire.
const workflow::NodeSettings& monitoring_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  // The four thresholds appear twice on purpose: as members of `thresholds` they are optional
  // overrides for a run, and at the top level they carry the defaults 70, 90, 75 and 95. The key
  // names must agree in both places, because `overridden` matches them by name.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: aggregate, health, summary, threshold",
       .required = true,
       .words = {"aggregate", "health", "summary", "threshold"}},
      {.key = "nodes_metrics",
       .kind = SettingKind::Array,
       .description = "Array of node metrics objects; read by every operation",
       .element = SettingKind::Object,
       .members = {{.key = "node_id", .kind = SettingKind::Text, .description = "The node's name (default node-<position>)"},
                   {.key = "cpu_percent", .kind = SettingKind::Number, .description = "CPU utilisation, in percent"},
                   {.key = "memory_percent",
                    .kind = SettingKind::Number,
                    .description = "Memory utilisation, in percent"}}},
      {.key = "thresholds",
       .kind = SettingKind::Object,
       .description = "Custom threshold overrides: any of the four thresholds, over the configured ones",
       .members = {threshold_override("cpu_degraded_threshold"), threshold_override("cpu_unhealthy_threshold"),
                   threshold_override("memory_degraded_threshold"), threshold_override("memory_unhealthy_threshold")}},
      percent_threshold("cpu_degraded_threshold", "CPU percentage from which a node is degraded", 70.0),
      percent_threshold("cpu_unhealthy_threshold", "CPU percentage from which a node is unhealthy", 90.0),
      percent_threshold("memory_degraded_threshold", "Memory percentage from which a node is degraded", 75.0),
      percent_threshold("memory_unhealthy_threshold", "Memory percentage from which a node is unhealthy", 95.0),
  }};
  return declared;
}

std::vector<workflow::ParamDef> monitoring_outputs(builtin::Describe d) {
  // The short form names only the status and the alerts. The long form describes the fields of
  // several operations together, so a single answer need not contain all of them.
  if (d == builtin::Describe::No) {
    return builtin::make_params({{"overall_status", K::String}, {"alerts", ParamType::array_of(K::String)}}, d);
  }
  return builtin::make_params({{"overall_status", K::String, false, std::nullopt, "Overall cluster health status"},
                               {"avg_cpu", K::Float, false, std::nullopt, "Average CPU utilization"},
                               {"avg_memory", K::Float, false, std::nullopt, "Average memory utilization"},
                               {"node_count", K::Integer, false, std::nullopt, "Number of nodes monitored"},
                               {"healthy_count", K::Integer, false, std::nullopt, "Number of healthy nodes"},
                               {"degraded_count", K::Integer, false, std::nullopt, "Number of degraded nodes"},
                               {"unhealthy_count", K::Integer, false, std::nullopt, "Number of unhealthy nodes"},
                               {"alerts", ParamType::array_of(K::String), false, std::nullopt, "Alert messages"},
                               {"message", K::String, false, std::nullopt, "Summary message"}},
                              d);
}

// The Object elements of `nodes_metrics`, in order; other elements are skipped but still
// advance the position that names an element without a usable id.
Result<std::vector<Reading>, NodeError> read_metrics(const ValueMap& inputs) {
  // A missing input is an error, whereas an empty array is accepted and yields no readings;
  // `aggregate` then answers "unknown".
  const Value* given = inputs.find("nodes_metrics");
  if (given == nullptr) return std::unexpected(NodeError::missing_input("nodes_metrics"));
  const Array* elements = given->if_array();
  if (elements == nullptr) {
    return std::unexpected(node_config::wrong_kind("nodes_metrics", "an array of objects", *given));
  }
  std::vector<Reading> readings;
  // Collects the skipped positions during the loop, and `report` is called once after it, so a
  // long array with many bad elements is handled in one go.
  node_util::SkippedElements skipped("verided_nodes::edge", kMonitoringNode, "nodes_metrics");
  for (std::size_t position = 0; position < elements->size(); ++position) {
    const ValueMap* element = (*elements)[position].if_object();
    if (element == nullptr) {
      skipped.note(position, "not an object");
      continue;
    }
    // Builds the full path for error messages, such as `nodes_metrics[2].cpu_percent`, so the
    // faulty element can be found in the input.
    const auto named = [position](std::string_view key) { return fmt::format("nodes_metrics[{}].{}", position, key); };
    // A failure in any of these three reads ends the whole call with that error. This is stricter
    // than the treatment of an element that is no object, which is only noted and passed over.
    VERIDED_TRY(id, node_config::optional_text(*element, "node_id", named("node_id")));
    // The fallback is 0.0 for both metrics. A node that takes it still counts in `node_count` and
    // pulls the average down.
    VERIDED_TRY(cpu, readings::float_or(*element, "cpu_percent", 0.0, named("cpu_percent")));
    VERIDED_TRY(memory, readings::float_or(*element, "memory_percent", 0.0, named("memory_percent")));
    // Positions start at 0 and include skipped elements. For an array holding a string followed by
    // an object without an id, the reading is named "node-1", matching its place in the input.
    readings.push_back({*id ? std::move(**id) : fmt::format("node-{}", position), *cpu, *memory});
  }
  skipped.report();
  return readings;
}

ValueMap aggregate(const Thresholds& limits, const std::vector<Reading>& readings) {
  // Handled first because the averages below would otherwise divide zero by zero. The status is
  // "unknown" and not "healthy", since nothing was measured, and the three per-class counts are
  // left out.
  if (readings.empty()) {
    return {{"overall_status", Value::from_str("unknown")},
            {"node_count", Value(0)},
            {"avg_cpu", Value(0.0)},
            {"avg_memory", Value(0.0)},
            {"message", Value::from_str("No nodes to aggregate")}};
  }
  double cpu_sum = 0.0;
  double memory_sum = 0.0;
  // Indexed by the numeric value of `Health`: 0 healthy, 1 degraded, 2 unhealthy.
  std::int64_t counts[3] = {0, 0, 0};
  for (const Reading& r : readings) {
    cpu_sum += r.cpu_percent;
    memory_sum += r.memory_percent;
    ++counts[static_cast<int>(limits.classify(r))];
  }
  const auto n = static_cast<std::int64_t>(readings.size());
  const std::int64_t healthy = counts[0];
  const std::int64_t degraded = counts[1];
  const std::int64_t unhealthy = counts[2];
  // The worst node decides, whatever the averages say. With default limits, nodes at CPU/memory
  // 95/50, 72/60 and 20/30 give one of each class, averages of about 62.3 and 46.7, and the status
  // "unhealthy".
  const std::string_view status = unhealthy > 0 ? "unhealthy" : degraded > 0 ? "degraded" : "healthy";
  return {{"overall_status", Value::from_str(status)},
          {"avg_cpu", Value(cpu_sum / static_cast<double>(n))},
          {"avg_memory", Value(memory_sum / static_cast<double>(n))},
          {"node_count", Value(n)},
          {"healthy_count", Value(healthy)},
          {"degraded_count", Value(degraded)},
          {"unhealthy_count", Value(unhealthy)},
          {"message", Value::from_string(fmt::format("Aggregated metrics from {} nodes: {} healthy, {} degraded, {} "
                                                     "unhealthy",
                                                     n, healthy, degraded, unhealthy))}};
}

// One alert at most per node, in input order, based on the same `classify` that `aggregate` counts
// with. The number of alerts therefore equals the degraded and unhealthy counts together when both
// get the same limits.
Array health_alerts(const Thresholds& limits, const std::vector<Reading>& readings) {
  Array alerts;
  for (const Reading& r : readings) {
    const Health health = limits.classify(r);
    if (health == Health::Healthy) continue;
    // Both texts must take the same three arguments in the same order. The choice is made at run
    // time, so the text has to pass through `fmt::runtime`, and a mismatch would show up as an
    // exception instead of a compile error.
    const std::string_view form = health == Health::Unhealthy ? "CRITICAL: {} is unhealthy (CPU: {}%, Memory: {}%)"
                                                              : "WARNING: {} is degraded (CPU: {}%, Memory: {}%)";
    alerts.push_back(Value::from_string(fmt::format(fmt::runtime(form), r.node_id, readings::one_decimal(r.cpu_percent),
                                                    readings::one_decimal(r.memory_percent))));
  }
  return alerts;
}

// Only the unhealthy thresholds, compared strictly.
ValueMap threshold_check(const Thresholds& limits, const std::vector<Reading>& readings) {
  Array alerts;
  for (const Reading& r : readings) {
    // At a limit of 90, a CPU of exactly 90.0 raises nothing here and 90.1 does. The limit is
    // compared in full and rounded to a whole number only in the message.
    if (r.cpu_percent > limits.cpu_unhealthy) {
      alerts.push_back(
          Value::from_string(fmt::format("ALERT: {} CPU at {}% exceeds unhealthy threshold ({:.0f}%)", r.node_id,
                                         readings::one_decimal(r.cpu_percent), limits.cpu_unhealthy)));
    }
    // Checked independently of the CPU, so one node can add two alerts. The length of the list is
    // not a count of affected nodes.
    if (r.memory_percent > limits.memory_unhealthy) {
      alerts.push_back(
          Value::from_string(fmt::format("ALERT: {} memory at {}% exceeds unhealthy threshold ({:.0f}%)", r.node_id,
                                         readings::one_decimal(r.memory_percent), limits.memory_unhealthy)));
    }
  }
  // Taken before `alerts` is moved into the answer; testing the array afterwards would not tell
  // whether any alert was raised.
  const bool all_ok = alerts.empty();
  return {{"alerts", Value(std::move(alerts))},
          {"all_ok", Value(all_ok)},
          {"node_count", Value(static_cast<std::int64_t>(readings.size()))},
          {"message", Value::from_str(all_ok ? "All nodes within thresholds" : "Some nodes exceed thresholds")}};
}

Result<Thresholds, NodeError> settle_thresholds(const settings::Values& made, const ValueMap&) {
  // Filled by position: CPU degraded, CPU unhealthy, memory degraded, memory unhealthy. All four
  // are doubles, so a swapped pair would compile without complaint.
  return Thresholds{made.number("cpu_degraded_threshold"), made.number("cpu_unhealthy_threshold"),
                    made.number("memory_degraded_threshold"), made.number("memory_unhealthy_threshold")};
}

// The configured thresholds with the run's overrides, configured or fed, over them.
Thresholds overridden(Thresholds limits, const settings::Values& now) {
  // `limits` is a copy, so overrides last for this run and the configured thresholds stay as they
  // were for the next one.
  if (!now.has("thresholds")) return limits;
  const settings::Values& given = now.members("thresholds");
  // Ties each key to its field through a member pointer, so one loop serves all four. Overriding
  // only `cpu_unhealthy_threshold` with 80 turns the defaults into 70, 80, 75 and 95, and a node
  // at CPU 85 becomes unhealthy instead of degraded. A new threshold needs a row here.
  const std::pair<std::string_view, double Thresholds::*> named[] = {
      {"cpu_degraded_threshold", &Thresholds::cpu_degraded},
      {"cpu_unhealthy_threshold", &Thresholds::cpu_unhealthy},
      {"memory_degraded_threshold", &Thresholds::memory_degraded},
      {"memory_unhealthy_threshold", &Thresholds::memory_unhealthy}};
  for (const auto& [key, member] : named)
    if (given.has(key)) limits.*member = given.number(key);
  return limits;
}

NodeResult answer_monitoring(const Thresholds& configured, const settings::Values& now, const ValueMap& inputs) {
  const Thresholds limits = overridden(configured, now);
  // Read before the operation is chosen, so a missing or malformed `nodes_metrics` fails every
  // operation in the same way.
  VERIDED_TRY(metrics, read_metrics(inputs));
  switch (static_cast<MonitoringOperation>(now.word("operation"))) {
    // The aggregate answer with the alert list added. For an empty fleet that means status
    // "unknown" and no alerts.
    case MonitoringOperation::Summary: {
      ValueMap out = aggregate(limits, *metrics);
      out.insert(core::SharedText("alerts"), Value(health_alerts(limits, *metrics)));
      return out;
    }
    case MonitoringOperation::Threshold:
      return threshold_check(limits, *metrics);
    // These two operations give the same answer and leave the switch for the shared return below.
    case MonitoringOperation::Aggregate:
    case MonitoringOperation::Health:
      break;
  }
  return aggregate(limits, *metrics);
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> edge_monitoring_factory() {
  // `settle_thresholds` and `answer_monitoring` are joined through the `Thresholds` type: what the
  // first produces from the settings is what the second receives as `configured`.
  return settled_node_factory<Thresholds>(
      {kMonitoringNode, &monitoring_settings(), &monitoring_outputs, &settle_thresholds}, &answer_monitoring);
}

}  // namespace verided::nodes::edge
