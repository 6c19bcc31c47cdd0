// ConnectionDashboardNode: status classes, groupings by each dimension, latency average and
// nearest-rank 95th percentile (NaN included), and the data-list error.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "monitoring_test_support.hpp"

namespace verided::nodes::monitoring {
namespace {

using core::Value;
using core::ValueMap;
using testing::float_at;
using testing::int_at;
using testing::keys_of;
using testing::list;
using testing::object;
using testing::outputs_of;
using testing::expect_list_refusals;
using testing::run_monitor;

using testing::kNaN;

Value conn_status(std::string status) { return object({{"status", Value(std::move(status))}}); }

Value timed(Value latency) { return object({{"metrics", object({{"latency_ms", std::move(latency)}})}}); }

ValueMap run_dashboard(std::vector<Value> connections, ValueMap settings = {}) {
  settings.insert("connections", list(std::move(connections)));
  return outputs_of("ConnectionDashboardNode", std::move(settings));
}

const ValueMap& dashboard_object(const ValueMap& out) { return out.find("dashboard")->as_object(); }
const ValueMap& aggregation(const ValueMap& out) { return out.find("aggregation")->as_object(); }

TEST(ConnectionDashboard, CountsStatusClassesOverEveryElement) {
  const ValueMap out =
      run_dashboard({conn_status("active"), conn_status("connected"), conn_status("idle"), conn_status("failed"),
                     conn_status("error"), conn_status("Active"), object({}), Value(3), Value("active")});
  EXPECT_EQ(int_at(out, "total_connections"), 9);
  EXPECT_EQ(int_at(out, "active_count"), 2);
  EXPECT_EQ(int_at(out, "error_count"), 2);
  EXPECT_EQ(aggregation(out), (ValueMap{{"Active", Value(1)},
                                        {"active", Value(1)},
                                        {"connected", Value(1)},
                                        {"error", Value(1)},
                                        {"failed", Value(1)},
                                        {"idle", Value(1)},
                                        {"unknown", Value(1)}}));
  EXPECT_EQ(dashboard_object(out),
            (ValueMap{{"active_count", Value(2)}, {"error_count", Value(2)}, {"total_connections", Value(9)}}));
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"active_count", "aggregation", "dashboard", "error_count", "total_connections"}));
}

TEST(ConnectionDashboard, GroupsByTheChosenDimension) {
  const std::vector<Value> records = {
      object(
          {{"status", Value("active")}, {"protocol", Value("tcp")}, {"source", Value("a")}, {"target", Value("db")}}),
      object({{"status", Value("active")}, {"protocol", Value("")}, {"source", Value("a")}, {"target", Value(1)}}),
      object({{"status", Value("idle")}, {"source", Value("b")}, {"target", Value("db")}}),
  };
  struct Case {
    Value aggregate_by;
    ValueMap groups;
  };
  const Case cases[] = {
      {Value("protocol"), {{"", Value(1)}, {"tcp", Value(1)}, {"unknown", Value(1)}}},
      {Value("source"), {{"a", Value(2)}, {"b", Value(1)}}},
      {Value("target"), {{"db", Value(2)}, {"unknown", Value(1)}}},
      {Value("status"), {{"active", Value(2)}, {"idle", Value(1)}}},
      {Value("Status"), {{"active", Value(2)}, {"idle", Value(1)}}},
      {Value("Protocol"), {{"", Value(1)}, {"tcp", Value(1)}, {"unknown", Value(1)}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(aggregation(run_dashboard(records, {{"aggregate_by", c.aggregate_by}})), c.groups)
        << c.aggregate_by.debug();
  // A dimension of another kind is refused, not read as the default one.
  EXPECT_EQ(nodes::testing::error_of(run_monitor(
                "ConnectionDashboardNode", {{"connections", list(records)},
                                            {"aggregate_by", Value(7)}})),
            "invalid input 'aggregate_by': expected a string, one of \"status\", \"source\", \"target\", \"protocol\", got an "
            "integer (value not shown)");
  // So is a dimension nobody listed: grouped by status, "region" would answer another question.
  EXPECT_EQ(nodes::testing::error_of(run_monitor(
                "ConnectionDashboardNode", {{"connections", list(records)}, {"aggregate_by", Value("region")}})),
            "invalid input 'aggregate_by': expected one of \"status\", \"source\", \"target\", \"protocol\", got \"region\"");
}

TEST(ConnectionDashboard, LatencyAverageAndNearestRankPercentile) {
  struct Case {
    const char* what;
    std::vector<Value> records;
    std::optional<double> avg;
    std::optional<double> p95;
  };
  std::vector<Value> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(timed(Value(i)));
  const Case cases[] = {
      {"no samples", {conn_status("active"), object({{"latency_ms", Value(5)}})}, std::nullopt, std::nullopt},
      {"one sample has no percentile", {timed(Value(12.5))}, 12.5, std::nullopt},
      {"four samples", {timed(Value(40)), timed(Value(10)), timed(Value(30)), timed(Value(20))}, 25.0, 30.0},
      {"twenty samples", twenty, 10.5, 19.0},
      {"non-numeric latencies are not samples",
       {timed(Value("9")), timed(Value(4)), object({{"metrics", Value(3)}}), timed(Value(8))},
       6.0,
       4.0},
  };
  for (const Case& c : cases) {
    const ValueMap out = run_dashboard(c.records);
    const ValueMap& d = dashboard_object(out);
    EXPECT_EQ(d.contains("avg_latency_ms"), c.avg.has_value()) << c.what;
    EXPECT_EQ(d.contains("p95_latency_ms"), c.p95.has_value()) << c.what;
    if (c.avg) {
      EXPECT_DOUBLE_EQ(float_at(d, "avg_latency_ms"), *c.avg) << c.what;
    }
    if (c.p95) {
      EXPECT_DOUBLE_EQ(float_at(d, "p95_latency_ms"), *c.p95) << c.what;
    }
  }
}

TEST(ConnectionDashboard, NaNLatenciesSortLast) {
  const ValueMap out = run_dashboard({timed(Value(kNaN)), timed(Value(3)), timed(Value(1)), timed(Value(2))});
  const ValueMap& d = dashboard_object(out);
  EXPECT_TRUE(std::isnan(float_at(d, "avg_latency_ms")));
  // Sorted 1, 2, 3, NaN: position 2.
  EXPECT_EQ(float_at(d, "p95_latency_ms"), 3.0);
}

TEST(ConnectionDashboard, AMissingConnectionListIsAMissingInputAndOneOfAnotherKindIsRefused) {
  expect_list_refusals("ConnectionDashboardNode", "connections");
}

}  // namespace
}  // namespace verided::nodes::monitoring
