// A registry holding the monitoring family, and small value builders for its tests.
#pragma once

#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nodes/monitoring/monitoring_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::monitoring::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline const workflow::NodeRegistry& monitoring_registry() {
  static const auto registry = [] {
    auto r = std::make_unique<workflow::NodeRegistry>();
    register_monitoring_nodes(*r);
    return r;
  }();
  return *registry;
}

// One execution of a node made with a key its type does not declare, which the node is told
// to take and must then ignore.
inline workflow::NodeResult run_monitor(std::string_view type, core::ValueMap inputs) {
  auto node = monitoring_registry().create(
      type, core::ValueMap{{"allow_unknown_config_keys", core::Value(true)}, {"ignored", core::Value("anything")}});
  EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().message());
  if (!node) return std::unexpected(workflow::NodeError::internal("not created"));
  return nodes::testing::run(**node, std::move(inputs));
}

// The outputs of a run that must succeed.
inline core::ValueMap outputs_of(std::string_view type, core::ValueMap inputs) {
  auto out = run_monitor(type, std::move(inputs));
  EXPECT_TRUE(out.has_value()) << nodes::testing::error_of(out);
  return out ? std::move(*out) : core::ValueMap{};
}

inline core::Value object(std::initializer_list<core::ValueMap::Entry> entries) {
  return core::Value(core::ValueMap(entries));
}

inline core::Value list(std::vector<core::Value> items) { return core::Value(core::Array(std::move(items))); }

inline double float_at(const core::ValueMap& map, std::string_view key) {
  const core::Value* v = map.find(key);
  EXPECT_TRUE(v && v->is_float()) << key;
  return v && v->is_float() ? v->as_float() : -12345.0;
}

inline std::int64_t int_at(const core::ValueMap& map, std::string_view key) {
  const core::Value* v = map.find(key);
  EXPECT_TRUE(v && v->is_integer()) << key;
  return v && v->is_integer() ? v->as_integer() : -12345;
}

inline std::vector<std::string> keys_of(const core::ValueMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key.str());
  return keys;
}

// A node's required list: absent, null or elsewhere it is a missing input; of another kind it
// is refused naming the key and both kinds, never read as absent. `others` are inputs that
// go with it.
inline void expect_list_refusals(std::string_view type, std::string_view key, const core::ValueMap& others = {}) {
  const auto with = [&](std::optional<core::Value> given) {
    core::ValueMap inputs = others;
    if (given) inputs.insert(key, std::move(*given));
    return nodes::testing::error_of(run_monitor(type, std::move(inputs)));
  };
  const std::string missing = "missing required input: " + std::string(key);
  EXPECT_EQ(with(std::nullopt), missing) << type;
  EXPECT_EQ(with(core::Value()), missing) << type;
  const std::vector<std::pair<core::Value, std::string_view>> others_kinds{
      {core::Value("[]"), "a string"}, {core::Value(3), "an integer"}, {object({{"name", core::Value("a")}}), "an object"}};
  for (const auto& [value, kind] : others_kinds)
    EXPECT_EQ(with(value), "invalid input '" + std::string(key) + "': expected an array, got " + std::string(kind) +
                               " (value not shown)")
        << type;
}

}  // namespace verided::nodes::monitoring::testing
