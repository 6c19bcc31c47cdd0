// Small drivers of the authentication node tests: run one execution of a factory's node
// and read typed outputs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nodes/auth/auth_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::auth::testing {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

// Each call builds its own node, so no state carries over from one run to the next within a test.
inline workflow::NodeResult run_new(const workflow::NodeFactory& factory, ValueMap inputs, ValueMap config = {}) {
  auto node = nodes::testing::make_node(factory, std::move(config));
  // A node that could not be created becomes an error result, which the caller's ASSERT_TRUE or
  // error_of can report, instead of a null dereference.
  if (node == nullptr) return std::unexpected(workflow::NodeError::internal("not created"));
  return nodes::testing::run(*node, std::move(inputs));
}

// A missing key or another kind records a test failure and returns an empty string, so the test
// carries on. The text is copied and can outlive the map.
inline std::string text_of(const ValueMap& out, std::string_view key) {
  const Value* v = out.find(key);
  EXPECT_TRUE(v != nullptr && v->is_string()) << key;
  return v != nullptr && v->is_string() ? std::string(v->as_string().view()) : std::string();
}

// A missing key returns false but also records a failure, so EXPECT_FALSE on the result cannot
// hide it.
inline bool bool_of(const ValueMap& out, std::string_view key) {
  const Value* v = out.find(key);
  EXPECT_TRUE(v != nullptr && v->is_bool()) << key;
  return v != nullptr && v->is_bool() && v->as_bool();
}

inline std::int64_t int_of(const ValueMap& out, std::string_view key) {
  const Value* v = out.find(key);
  EXPECT_TRUE(v != nullptr && v->is_integer()) << key;
  return v != nullptr && v->is_integer() ? *v->if_integer() : 0;
}

// Keys come in the map's own iteration order.
inline std::vector<std::string> keys_of(const ValueMap& out) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : out) keys.emplace_back(k.view());
  return keys;
}

}  // namespace verided::nodes::auth::testing
