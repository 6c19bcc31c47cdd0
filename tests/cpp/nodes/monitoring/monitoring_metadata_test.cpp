// The monitoring family's registration: registered records, made from each type's
// declaration, against the node instances' own lists.
#include <gtest/gtest.h>

#include "monitoring_test_support.hpp"

namespace verided::nodes::monitoring {
namespace {

using testing::monitoring_registry;

// Checks each monitoring node type twice: the record kept in the registry, then an instance
// created from it. Both must list the expected ports in the expected order, since names are
// compared as whole vectors. Records carry defaults but no descriptions, while instances carry a
// description for each port.
std::vector<std::string> param_names(const std::vector<workflow::ParamDef>& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p.name.str());
  return out;
}

TEST(MonitoringRegistration, RecordsListTheirPortsWithoutDescriptions) {
  struct Case {
    const char* type;
    // Record and instance lists are kept apart because they may differ: the TransactionMonitorNode
    // instance also lists `duration_ms` and `step_count` among its outputs, which its record
    // leaves out.
    std::vector<std::string> record_inputs, record_outputs, node_inputs, node_outputs;
  };
  const Case cases[] = {
      {"MetricsCollectorNode",
       {"metrics"},
       {"recorded", "prometheus_text", "metrics_snapshot"},
       {"metrics"},
       {"recorded", "prometheus_text", "metrics_snapshot"}},
      {"PerformanceAnomalyNode",
       {"metrics_history", "metric_name", "detection_method", "sensitivity", "window_size"},
       {"anomalies", "baseline_mean", "baseline_stddev", "anomaly_count"},
       {"metrics_history", "metric_name", "detection_method", "sensitivity", "window_size"},
       {"anomalies", "baseline_mean", "baseline_stddev", "anomaly_count"}},
      {"TransactionMonitorNode",
       {"transaction_id", "operation", "metadata", "duration_ms", "transactions"},
       {"status", "success_rate", "settled_transactions", "active_transactions"},
       {"transaction_id", "operation", "metadata", "duration_ms", "transactions"},
       {"status", "duration_ms", "step_count", "success_rate", "settled_transactions", "active_transactions"}},
      {"ConnectionDashboardNode",
       {"connections", "aggregate_by"},
       {"dashboard", "total_connections", "active_count", "error_count", "aggregation"},
       {"connections", "aggregate_by"},
       {"dashboard", "total_connections", "active_count", "error_count", "aggregation"}},
      {"PerformanceBenchmarkNode",
       {"values", "iterations", "warmup_iterations"},
       {"mean_ns", "std_dev_ns", "min_ns", "max_ns", "p50_ns", "p95_ns", "p99_ns", "throughput_ops_per_sec",
        "sample_count"},
       {"values", "iterations", "warmup_iterations"},
       {"mean_ns", "std_dev_ns", "min_ns", "max_ns", "p50_ns", "p95_ns", "p99_ns", "throughput_ops_per_sec",
        "sample_count"}},
  };
  for (const Case& c : cases) {
    const workflow::NodeMetadata* record = monitoring_registry().has_type(c.type);
    // Stops the test on an unregistered type, since the record is dereferenced from here on.
    ASSERT_NE(record, nullptr) << c.type;
    EXPECT_EQ(record->category, "monitoring");
    EXPECT_EQ(param_names(record->inputs), c.record_inputs) << c.type;
    EXPECT_EQ(param_names(record->outputs), c.record_outputs) << c.type;
    // Has to hold before the loop below, which looks up declared defaults through `settings`.
    ASSERT_TRUE(record->settings.has_value()) << c.type;
    // An input's default is its declared one; an output has none.
    for (const auto* list : {&record->inputs, &record->outputs})
      for (const auto& p : *list) {
        EXPECT_FALSE(p.description.has_value()) << c.type << " " << p.name.view();
        // The address of the list tells inputs from outputs. Outputs get no declaration, so a null
        // default is expected of them even where an input such as `duration_ms` could share the
        // name.
        const workflow::SettingDef* declared = list == &record->inputs ? record->settings->find(p.name.view()) : nullptr;
        const core::Value expected = declared != nullptr ? declared->default_value : core::Value();
        // An absent default and an explicit null count as the same thing here.
        EXPECT_EQ(p.default_value.value_or(core::Value()), expected) << c.type << " " << p.name.view();
      }

    // `colour` is a key none of these types declares. The flag lets creation accept it, and the
    // port lists checked below must come out unchanged by it.
    auto node = monitoring_registry().create(c.type, core::ValueMap{{"allow_unknown_config_keys", core::Value(true)},
                                                                    {"colour", core::Value(7)}});
    ASSERT_TRUE(node) << c.type;
    EXPECT_EQ((*node)->type_name(), c.type);
    // Asked of the instance itself, so a node whose own list drifts from the expected one is
    // caught even when its record is right.
    EXPECT_EQ(param_names((*node)->input_params()), c.node_inputs) << c.type;
    EXPECT_EQ(param_names((*node)->output_params()), c.node_outputs) << c.type;
    for (const auto* list : {&(*node)->input_params(), &(*node)->output_params()})
      for (const auto& p : *list) EXPECT_TRUE(p.description.has_value()) << c.type << " " << p.name.view();
  }
}

}  // namespace
}  // namespace verided::nodes::monitoring
