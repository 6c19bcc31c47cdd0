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

#include "async/runtime.hpp"
#include "workflow/definition.hpp"
#include "engine/runtime.hpp"
#include "workflow/gate.hpp"
#include "nodes/control_flow/gate_node.hpp"
#include "workflow/node_registry.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided::engine::testing {

// Executions per node id, across every run of a test.
inline std::map<std::string, std::atomic<int>>& execution_counts() {
  // A local static in an inline function is one object for the whole program, so each source file
  // that includes this header shares the same counts. The map builds each entry in place and never
  // moves it, which the atomics need because they cannot be moved.
  static std::map<std::string, std::atomic<int>> counts;
  return counts;
}
inline std::mutex& execution_counts_mu() {
  // Guards the map itself, not just the numbers: operator[] may insert an entry, and the atomic
  // values do not protect against that.
  static std::mutex mu;
  return mu;
}
inline void count_execution(std::string_view id) {
  std::lock_guard lock(execution_counts_mu());
  ++execution_counts()[std::string(id)];
}
inline int executions(std::string_view id) {
  // Asking for an id that has not run inserts a counter of zero and returns 0, so a test can check
  // that a node was skipped. Because of that insertion even this read needs the lock.
  std::lock_guard lock(execution_counts_mu());
  return execution_counts()[std::string(id)].load();
}
inline void reset_executions() {
  std::lock_guard lock(execution_counts_mu());
  execution_counts().clear();
}

using Body = std::function<async::Task<workflow::NodeResult>(const core::ValueMap& config, core::ValueMap inputs, workflow::ExecutionContext ctx)>;

// Turns a Body into a node: the registry entry supplies the type, the inputs and the function, the
// workflow supplies the config, and execute() only forwards to the function.
class FnNode final : public workflow::Node {
 public:
  FnNode(std::string type, std::vector<workflow::ParamDef> inputs, core::ValueMap config, Body body)
      : type_(std::move(type)), inputs_(std::move(inputs)), config_(std::move(config)), body_(std::move(body)) {}
  std::string_view type_name() const override { return type_; }
  const std::vector<workflow::ParamDef>& input_params() const override { return inputs_; }
  // Nothing fills outputs_, so these nodes declare no outputs, even "Count", which returns an "n".
  const std::vector<workflow::ParamDef>& output_params() const override { return outputs_; }
  async::Task<workflow::NodeResult> execute(core::ValueMap inputs, workflow::ExecutionContext ctx) const override {
    // The body gets config_ by reference, and a coroutine does not copy what a reference parameter
    // refers to. The node must therefore outlive the task it returns. Inputs and context are
    // handed over by value.
    return body_(config_, std::move(inputs), std::move(ctx));
  }

 private:
  std::string type_;
  std::vector<workflow::ParamDef> inputs_;
  std::vector<workflow::ParamDef> outputs_;
  core::ValueMap config_;
  Body body_;
};

class FnFactory final : public workflow::NodeFactory {
 public:
  // The base class is initialised before the members, so the metadata copies `inputs` before
  // inputs_ moves from it.
  FnFactory(std::string type, std::vector<workflow::ParamDef> inputs, Body body)
      : workflow::NodeFactory(workflow::NodeMetadata{type, "", "test", inputs, {}, "1.0", "", {}}), inputs_(std::move(inputs)),
        body_(std::move(body)) {}
  // Copies the inputs and the body into each node, so one factory can create any number of them.
  // The config is not checked here and creation reports no error.
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(core::ValueMap config) const override {
    return std::make_unique<FnNode>(metadata().type_name, inputs_, std::move(config), body_);
  }

 private:
  std::vector<workflow::ParamDef> inputs_;
  Body body_;
};

// A missing key and a value of another type both give the fallback: "ms" stored as text reads as
// 0, hence no sleep.
inline std::int64_t int_of(const core::ValueMap& m, std::string_view key, std::int64_t fallback = 0) {
  const core::Value* v = m.find(key);
  return v && v->is_integer() ? v->as_integer() : fallback;
}

// Each call returns a new registry, so factories that a test adds stay out of other tests; the
// execution counts are what they share.
inline std::shared_ptr<workflow::NodeRegistry> test_registry() {
  auto reg = std::make_shared<workflow::NodeRegistry>();
  // Passes its inputs on after sleeping config "ms" milliseconds.
  (void)reg->register_factory(std::make_unique<FnFactory>(
      "Sleep", std::vector<workflow::ParamDef>{}, [](const core::ValueMap& config, core::ValueMap inputs, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
        std::int64_t ms = int_of(config, "ms");
        // Counted before the sleep, so an execution that is abandoned while sleeping still shows
        // up as started.
        count_execution(ctx.node_id.view());
        if (ms > 0) co_await async::sleep_for(std::chrono::milliseconds(ms));
        co_return inputs;
      }));
  // Outputs n = input n + 1.
  (void)reg->register_factory(std::make_unique<FnFactory>(
      "Count", std::vector<workflow::ParamDef>{workflow::ParamDef::make("n", workflow::ParamType::Kind::Integer, false)},
      [](const core::ValueMap&, core::ValueMap inputs, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
        count_execution(ctx.node_id.view());
        // A missing "n" reads as 0, so the first node of a chain returns 1; if each node feeds the
        // next, three of them end at 3.
        co_return core::ValueMap{{"n", core::Value(int_of(inputs, "n") + 1)}};
      }));
  // Fails after sleeping config "ms" milliseconds.
  (void)reg->register_factory(std::make_unique<FnFactory>(
      "Fail", std::vector<workflow::ParamDef>{}, [](const core::ValueMap& config, core::ValueMap, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
        count_execution(ctx.node_id.view());
        std::int64_t ms = int_of(config, "ms");
        if (ms > 0) co_await async::sleep_for(std::chrono::milliseconds(ms));
        // The failure is returned as a value, not thrown. The count was raised first, so
        // executions() gives the number of attempts.
        co_return unexpected(workflow::NodeError::execution_failed("boom"));
      }));
  // Declares the required input "x" and passes its inputs on.
  (void)reg->register_factory(std::make_unique<FnFactory>(
      "Need", std::vector<workflow::ParamDef>{workflow::ParamDef::make("x", workflow::ParamType::Kind::Any, true)},
      [](const core::ValueMap&, core::ValueMap inputs, workflow::ExecutionContext ctx) -> async::Task<workflow::NodeResult> {
        // A count of 0 for this node means its body was never entered, which tells a refusal over
        // the input from a failure inside the node.
        count_execution(ctx.node_id.view());
        co_return inputs;
      }));
  (void)reg->register_factory(nodes::make_gate_node_factory());
  return reg;
}

// A refused workflow marks the test as failed but does not stop it; the caller gets a null
// pointer.
inline std::shared_ptr<const workflow::Workflow> build(workflow::WorkflowBuilder b, const workflow::NodeRegistry& reg) {
  auto wf = std::move(b).build(reg);
  EXPECT_TRUE(wf.has_value()) << (wf ? std::string() : wf.error().message());
  return wf ? *wf : nullptr;
}

// Fails the test at whichever stage refuses, parsing or building, and returns null in both cases.
// The builder is reached only with a parsed definition.
inline std::shared_ptr<const workflow::Workflow> build_json(std::string_view json, const workflow::NodeRegistry& reg) {
  auto def = workflow::WorkflowDefinition::from_json(json);
  EXPECT_TRUE(def.has_value()) << (def ? std::string() : def.error().message);
  if (!def) return nullptr;
  return build(workflow::WorkflowBuilder::from_definition(*def), reg);
}

inline core::ValueMap ms_config(std::int64_t ms) { return core::ValueMap{{"ms", core::Value(ms)}}; }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts outlive a single test, so without this a test would also see the executions of
    // earlier tests in the same process.
    reset_executions();
    async_ = *async::Runtime::create(async::RuntimeOptions{async::RuntimeFlavour::MultiThread, 8, "engine-test"});
    registry_ = test_registry();
  }

  // Engines made within one test share the fixture's registry and async runtime, so a test can run
  // several side by side.
  std::shared_ptr<Runtime> runtime(RuntimeConfig config) {
    auto rt = Runtime::create(std::move(config), registry_, async_);
    EXPECT_TRUE(rt.has_value());
    return *rt;
  }
  static RuntimeConfig config() {
    RuntimeConfig c = RuntimeConfig::defaults();
    // Replaces one default and keeps the others; a test can change the returned copy further
    // before passing it to runtime().
    c.max_concurrent_nodes = 64;
    return c;
  }

  // Both pointers are empty until SetUp() has run, so a derived fixture with its own SetUp() must
  // call this one first.
  std::shared_ptr<async::Runtime> async_;
  std::shared_ptr<workflow::NodeRegistry> registry_;
};

}  // namespace verided::engine::testing
