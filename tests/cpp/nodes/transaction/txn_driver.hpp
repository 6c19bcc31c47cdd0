// One node of the transaction family made through its factory and run on the tests'
// runtime. The family's registries are process-wide, so every test works on ids of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/node_driver.hpp"

namespace verided::nodes::transaction::testing {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

struct Driver {
  std::unique_ptr<workflow::NodeFactory> factory;
  std::unique_ptr<workflow::Node> node;
  Driver(std::unique_ptr<workflow::NodeFactory> f, ValueMap config = {})
      : factory(std::move(f)), node(nodes::testing::make_node(*factory, std::move(config))) {}

  workflow::NodeResult call(ValueMap inputs, workflow::ExecutionContext ctx = {"run-1", "node-1"}) const {
    return nodes::testing::run(*node, std::move(inputs), std::move(ctx));
  }
  ValueMap ok(ValueMap inputs, workflow::ExecutionContext ctx = {"run-1", "node-1"}) const {
    auto out = call(std::move(inputs), std::move(ctx));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // The message of a call expected to fail.
  std::string fails(ValueMap inputs) const {
    auto out = call(std::move(inputs));
    EXPECT_FALSE(out) << out->debug();
    return error_of(out);
  }
};

inline std::string text(const ValueMap& out, std::string_view key) {
  const Value* v = out.find(key);
  return v != nullptr && v->is_string() ? v->as_string().str() : "<absent>";
}

}  // namespace verided::nodes::transaction::testing
