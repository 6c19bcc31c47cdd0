// A tiny sequential driver for node tests: creates nodes through their factories and runs
// one execution on the tests' shared runtime, waiting for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "support/run_task.hpp"
#include "workflow/node.hpp"

namespace verided::nodes {
// Readable failure output for values and maps.
inline void PrintTo(const core::Value& v, std::ostream* os) { *os << v.debug(); }
inline void PrintTo(const core::ValueMap& m, std::ostream* os) { *os << m.debug(); }
}  // namespace verided::nodes

namespace verided::nodes::testing {

inline std::unique_ptr<workflow::Node> make_node(const workflow::NodeFactory& factory, core::ValueMap config = {}) {
  auto node = factory.create(std::move(config));
  EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().message());
  return node ? std::move(*node) : nullptr;
}

inline workflow::NodeResult run(const workflow::Node& node, core::ValueMap inputs, workflow::ExecutionContext ctx = {"run-1", "node-1"}) {
  return async::testing::run_task(node.execute(std::move(inputs), std::move(ctx)));
}

// The error message of a failed result, or "<ok>".
inline std::string error_of(const workflow::NodeResult& r) { return r ? "<ok>" : r.error().message(); }

}  // namespace verided::nodes::testing
