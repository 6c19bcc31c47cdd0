// ConnectionDashboardNode: summarises a list of connection records: how many are up and
// how many in error, average and 95th-percentile latency, and counts grouped by status,
// protocol, source or target.
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/result_try.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/monitoring/monitoring_common.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::monitoring {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using K = workflow::ParamType::Kind;

constexpr std::string_view kConnectionDashboard = "ConnectionDashboardNode";

// The members a record may be grouped by; the first is the default. The word read is the
// member's name.
constexpr std::array<std::string_view, 4> kDashboardGroupings{"status", "source", "target", "protocol"};

const workflow::NodeSettings& dashboard_settings() {
  static const workflow::NodeSettings declared{{
      {.key = "connections",
       .kind = settings::SettingKind::Array,
       .description = "Array of {id, source, target, protocol, status, metrics}",
       .required = true,
       .element = settings::SettingKind::Object},
      {.key = "aggregate_by",
       .kind = settings::SettingKind::Word,
       .description = "Aggregation dimension: protocol, status, source, target (default: status)",
       .default_value = core::Value::from_str(kDashboardGroupings[0]),
       .words = {kDashboardGroupings.begin(), kDashboardGroupings.end()}},
  }};
  return declared;
}

// These names have to match the keys summarise_connections returns. The latency figures have no
// output of their own and appear only inside the dashboard object.
std::vector<workflow::ParamDef> dashboard_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"dashboard", K::Object, false, std::nullopt, "Aggregated dashboard data"},
       {"total_connections", K::Integer, false, std::nullopt, "Total number of connections"},
       {"active_count", K::Integer, false, std::nullopt, "Number of active connections"},
       {"error_count", K::Integer, false, std::nullopt, "Number of error connections"},
       {"aggregation", K::Object, false, std::nullopt, "Counts grouped by aggregation dimension"}},
      d);
}

// Filled by one pass over the records. `latencies` can be shorter than the number of records,
// since a record without a latency adds nothing to it.
struct DashboardTally {
  std::int64_t active = 0;
  std::int64_t errors = 0;
  std::vector<double> latencies;  // in record order
  // Ordered by key, so the groups are walked in ascending byte order whatever the order of the
  // records.
  std::map<std::string, std::int64_t, std::less<>> groups;
};

// Two words count as up and two as in error. Any other status counts in neither, so the two
// figures may add up to less than the total.
void count_status(DashboardTally& tally, std::string_view status) {
  if (status == "active" || status == "connected") ++tally.active;
  if (status == "failed" || status == "error") ++tally.errors;
}

void tally_record(DashboardTally& tally, const ValueMap& record, std::string_view group_member) {
  const std::string status = text_or_unknown(record, "status");
  count_status(tally, status);
  // A new key starts at zero, so statuses active, error, active give active 2 and error 1.
  ++tally.groups[text_or_unknown(record, group_member)];
  // Metrics are optional: a record without them, or without a latency number, still counts in its
  // status and group.
  if (const ValueMap* metrics = opt_object(record, "metrics"))
    if (const std::optional<double> latency = number_member(*metrics, "latency_ms"))
      tally.latencies.push_back(*latency);
}

// The nearest-rank 95th percentile, without interpolation; NaN latencies sort last.
double latency_p95(const std::vector<double>& values) {
  // Needs at least one value, because size() - 1 would wrap around on an empty list. Sorting makes
  // a copy and leaves the caller's list in record order.
  const std::vector<double> sorted = sorted_ascending(values);
  // The index is rounded down: 20 values give 19 * 0.95 = 18.05, so index 18, the second largest;
  // 2 values give 0.95, so index 0, the smaller.
  const auto position = static_cast<std::size_t>(std::floor(static_cast<double>(sorted.size() - 1) * 0.95));
  return sorted[position];
}

ValueMap dashboard_object(std::int64_t total, const DashboardTally& tally) {
  ValueMap dashboard{
      {"total_connections", Value(total)}, {"active_count", Value(tally.active)}, {"error_count", Value(tally.errors)}};
  // With no latencies the key is absent rather than zero. The mean is over the measured records,
  // not over the total.
  if (!tally.latencies.empty()) dashboard.insert("avg_latency_ms", Value(population_figures(tally.latencies).mean));
  // A single latency gives an average but no percentile; this bound also keeps latency_p95 from
  // being called on an empty list.
  if (tally.latencies.size() >= 2) dashboard.insert("p95_latency_ms", Value(latency_p95(tally.latencies)));
  return dashboard;
}

async::Task<workflow::NodeResult> summarise_connections(const settings::Values&, settings::Values now,
                                                        ValueMap inputs) {
  VERIDED_CO_TRY(connections, data_list(inputs, "connections"));
  // The setting yields the position of the chosen word, and its word list is filled from this same
  // array, so the index fits: "source" is 1 and reads each record's source member.
  const std::string_view group_member = kDashboardGroupings[now.word("aggregate_by")];
  DashboardTally tally;
  for (const Value& element : **connections)
    if (const ValueMap* record = element.if_object()) tally_record(tally, *record, group_member);
  // Every element counts in the total, whatever its kind.
  const auto total = static_cast<std::int64_t>((*connections)->size());
  // Elements that are not objects were never tallied, so the group counts can sum to less than the
  // total: four elements with one plain string give a total of 4 and groups summing to 3.
  ValueMap aggregation;
  for (const auto& [key, count] : tally.groups) aggregation.insert(key, Value(count));
  // The three counts go out both inside the dashboard and as outputs of their own, from the same
  // tally, so the two places agree.
  co_return node_util::map_of("dashboard", dashboard_object(total, tally), "total_connections", total, "active_count",
                               tally.active, "error_count", tally.errors, "aggregation", std::move(aggregation));
}

// The metadata and the factory are both derived from this one declaration, so a change to the
// settings, outputs or run function reaches both.
DeclaredType dashboard_type() {
  return declared_type(kConnectionDashboard, dashboard_settings(), &dashboard_outputs, &summarise_connections);
}

}  // namespace

workflow::NodeMetadata connection_dashboard_metadata() { return declared_type_metadata(dashboard_type()); }

std::unique_ptr<workflow::NodeFactory> connection_dashboard_factory() { return declared_factory(dashboard_type()); }

}  // namespace verided::nodes::monitoring
