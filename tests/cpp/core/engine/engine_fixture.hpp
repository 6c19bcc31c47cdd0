// Test nodes and a small fixture for the engine tests: a registry of nodes that sleep,
// pass their inputs on, count their executions, fail or declare required inputs, and
// helpers that build workflows from builders or definition JSON.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/async/runtime.hpp"
#include "core/definition.hpp"
#include "core/engine/runtime.hpp"
#include "core/gate.hpp"
#include "core/node_registry.hpp"
#include "core/workflow_builder.hpp"

namespace verided::core::engine::testing {

// Executions per node id, across every run of a test.
inline std::map<std::string, std::atomic<int>>& execution_counts() {
  // Being a static in an inline function, the map is one object for the whole test program. The
  // atomic values do not protect insertion or clearing, so hold execution_counts_mu around any
  // access.
  static std::map<std::string, std::atomic<int>> counts;
  return counts;
}
inline std::mutex& execution_counts_mu() {
  static std::mutex mu;
  return mu;
}
inline void count_execution(std::string_view id) {
  std::lock_guard lock(execution_counts_mu());
  ++execution_counts()[std::string(id)];
}
inline int executions(std::string_view id) {
  std::lock_guard lock(execution_counts_mu());
  // Indexing inserts an entry of 0 for an id that never ran, so even this read changes the map and
  // needs the lock.
  return execution_counts()[std::string(id)].load();
}
inline void reset_executions() {
  std::lock_guard lock(execution_counts_mu());
  execution_counts().clear();
}

using Body = std::function<Task<NodeResult>(const ValueMap& config, ValueMap inputs, ExecutionContext ctx)>;

// A node whose behaviour is a callable: execute hands the stored config, the inputs and the
// context to body_. Nothing fills outputs_, so these nodes declare no outputs, even when the body
// returns some.
class FnNode final : public Node {
 public:
  FnNode(std::string type, std::vector<ParamDef> inputs, ValueMap config, Body body)
      : type_(std::move(type)), inputs_(std::move(inputs)), config_(std::move(config)), body_(std::move(body)) {}
  std::string_view type_name() const override { return type_; }
  const std::vector<ParamDef>& input_params() const override { return inputs_; }
  const std::vector<ParamDef>& output_params() const override { return outputs_; }
  Task<NodeResult> execute(ValueMap inputs, ExecutionContext ctx) const override {
    // The config goes by reference, and a coroutine body keeps that reference across suspension,
    // so the node must outlive the task. Captures of a lambda body live in body_ under the same
    // rule. Inputs and context are passed by value.
    return body_(config_, std::move(inputs), std::move(ctx));
  }

 private:
  std::string type_;
  std::vector<ParamDef> inputs_;
  std::vector<ParamDef> outputs_;
  ValueMap config_;
  Body body_;
};

class FnFactory final : public NodeFactory {
 public:
  // The base is initialised before the members, so the metadata copies type and inputs before
  // inputs is moved from.
  FnFactory(std::string type, std::vector<ParamDef> inputs, Body body)
      : NodeFactory(NodeMetadata{type, "", "test", inputs, {}, "1.0", "", {}}), inputs_(std::move(inputs)),
        body_(std::move(body)) {}
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override {
    // Inputs and body are copied, not moved, so one factory can create many nodes.
    return std::make_unique<FnNode>(metadata().type_name, inputs_, std::move(config), body_);
  }

 private:
  std::vector<ParamDef> inputs_;
  Body body_;
};

// A missing key and a value that is not an integer both give the fallback, so a mistyped "ms"
// means no sleep, not an error.
inline std::int64_t int_of(const ValueMap& m, std::string_view key, std::int64_t fallback = 0) {
  const Value* v = m.find(key);
  return v && v->is_integer() ? v->as_integer() : fallback;
}

inline std::shared_ptr<NodeRegistry> test_registry() {
  auto reg = std::make_shared<NodeRegistry>();
  // Passes its inputs on after sleeping config "ms" milliseconds.
  (void)reg->register_factory(std::make_unique<FnFactory>(
      "Sleep", std::vector<ParamDef>{}, [](const ValueMap& config, ValueMap inputs, ExecutionContext ctx) -> Task<NodeResult> {
        std::int64_t ms = int_of(config, "ms");
        // Counted before the sleep, so an execution that is stopped while sleeping still shows up.
        count_execution(ctx.node_id.view());
        if (ms > 0) co_await sleep_for(std::chrono::milliseconds(ms));
        co_return inputs;
      }));
  // Outputs n = input n + 1.
  (void)reg->register_factory(std::make_unique<FnFactory>(
      "Count", std::vector<ParamDef>{ParamDef::make("n", ParamType::Kind::Integer, false)},
      [](const ValueMap&, ValueMap inputs, ExecutionContext ctx) -> Task<NodeResult> {
        count_execution(ctx.node_id.view());
        // A missing n counts as 0, so the first node of a chain outputs 1 and the third outputs 3.
        co_return ValueMap{{"n", Value(int_of(inputs, "n") + 1)}};
      }));
  // Fails after sleeping config "ms" milliseconds.
  (void)reg->register_factory(std::make_unique<FnFactory>(
      "Fail", std::vector<ParamDef>{}, [](const ValueMap& config, ValueMap, ExecutionContext ctx) -> Task<NodeResult> {
        count_execution(ctx.node_id.view());
        std::int64_t ms = int_of(config, "ms");
        if (ms > 0) co_await sleep_for(std::chrono::milliseconds(ms));
        co_return unexpected(NodeError::execution_failed("boom"));
      }));
  // Declares the required input "x" and passes its inputs on.
  (void)reg->register_factory(std::make_unique<FnFactory>(
      "Need", std::vector<ParamDef>{ParamDef::make("x", ParamType::Kind::Any, true)},
      [](const ValueMap&, ValueMap inputs, ExecutionContext ctx) -> Task<NodeResult> {
        count_execution(ctx.node_id.view());
        co_return inputs;
      }));
  (void)reg->register_factory(make_gate_node_factory());
  return reg;
}

// The builder is taken by value because build consumes it. A failed build records a test failure
// and returns null, so callers must check before dereferencing. EXPECT is used because ASSERT
// cannot return from a function that yields a value.
inline std::shared_ptr<const Workflow> build(WorkflowBuilder b, const NodeRegistry& reg) {
  auto wf = std::move(b).build(reg);
  EXPECT_TRUE(wf.has_value()) << (wf ? std::string() : wf.error().message());
  return wf ? *wf : nullptr;
}

// Null can come from either step: the JSON does not parse, or the parsed definition does not
// build.
inline std::shared_ptr<const Workflow> build_json(std::string_view json, const NodeRegistry& reg) {
  auto def = WorkflowDefinition::from_json(json);
  EXPECT_TRUE(def.has_value()) << (def ? std::string() : def.error().message);
  if (!def) return nullptr;
  return build(WorkflowBuilder::from_definition(*def), reg);
}

inline ValueMap ms_config(std::int64_t ms) { return ValueMap{{"ms", Value(ms)}}; }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts are global to the process, so without this a test would see executions left by
    // earlier ones.
    reset_executions();
    async_ = *core::Runtime::create(RuntimeOptions{RuntimeFlavour::MultiThread, 8, "engine-test"});
    registry_ = test_registry();
  }

  // Each engine made here shares the fixture's registry and async runtime, so a test can start
  // several side by side.
  std::shared_ptr<Runtime> runtime(RuntimeConfig config) {
    auto rt = Runtime::create(std::move(config), registry_, async_);
    EXPECT_TRUE(rt.has_value());
    return *rt;
  }
  // Returned by value, so a test can adjust its own copy before passing it to runtime().
  static RuntimeConfig config() {
    RuntimeConfig c = RuntimeConfig::defaults();
    c.max_concurrent_nodes = 64;
    return c;
  }

  // The core:: prefix is needed: plain Runtime here names the engine's class.
  std::shared_ptr<core::Runtime> async_;
  std::shared_ptr<NodeRegistry> registry_;
};

}  // namespace verided::core::engine::testing
