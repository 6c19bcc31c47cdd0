// A tiny sequential driver for node tests: creates nodes through their factories and runs
// one execution on a shared runtime, waiting for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "core/async/runtime.hpp"
#include "core/node.hpp"

namespace verided::core {
// Readable failure output for values and maps.
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.debug(); }
inline void PrintTo(const ValueMap& m, std::ostream* os) { *os << m.debug(); }
}  // namespace verided::core

namespace verided::core::testing {

inline std::shared_ptr<Runtime> test_runtime() {
  static std::shared_ptr<Runtime> rt = *Runtime::create({RuntimeFlavour::MultiThread, 2, "node-test"});
  return rt;
}

inline std::unique_ptr<Node> make_node(const NodeFactory& factory, ValueMap config = {}) {
  auto node = factory.create(std::move(config));
  EXPECT_TRUE(node.has_value()) << (node ? "" : node.error().message());
  return node ? std::move(*node) : nullptr;
}

inline NodeResult run(const Node& node, ValueMap inputs, ExecutionContext ctx = {"run-1", "node-1"}) {
  return test_runtime()->block_on(node.execute(std::move(inputs), std::move(ctx)));
}

// The error message of a failed result, or "<ok>".
inline std::string error_of(const NodeResult& r) { return r ? "<ok>" : r.error().message(); }

}  // namespace verided::core::testing
