/*
 * Pins the exact texts and causes that node errors report, the defaults a node inherits from its
 * base class, and the registry's rules for duplicate, unknown and refused types. A small echoing
 * node and its factory supply the moving parts: the factory goes into a registry, which finds it
 * by the name in its metadata and hands the configuration to its create. Executing a node only
 * yields a task, so a test must drive that task to its end before reading the result.
 */
#include "workflow/node.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/run_task.hpp"
#include "workflow/node_registry.hpp"

using namespace verided;
using namespace verided::core;
using verided::Result;
using namespace std::chrono_literals;

namespace {

// A node that echoes its inputs with the executing node's id added.
class EchoNode final : public workflow::Node {
 public:
  std::string_view type_name() const override { return "EchoNode"; }
  // Both lists are the same empty vector, returned by reference, so the node must outlive whoever
  // reads them.
  const std::vector<workflow::ParamDef>& input_params() const override { return params_; }
  const std::vector<workflow::ParamDef>& output_params() const override { return params_; }
  async::Task<workflow::NodeResult> execute(ValueMap inputs, workflow::ExecutionContext ctx) const override {
    // The map is a by-value parameter kept in the coroutine frame, so the added entry does not
    // show up in a map the caller still holds.
    inputs.insert("node", Value::from_str(ctx.node_id.view()));
    co_return inputs;
  }

 private:
  std::vector<workflow::ParamDef> params_;
};

class EchoFactory final : public workflow::NodeFactory {
 public:
  explicit EchoFactory(std::string name = "EchoNode")
      : workflow::NodeFactory(workflow::NodeMetadata{std::move(name), "echoes", "system", {}, {}, "0.1.0", "Verided Authors", {}}) {}
  Result<std::unique_ptr<workflow::Node>, workflow::NodeError> create(ValueMap config) const override {
    // The mere presence of the key triggers the refusal; its value is not looked at, so even a
    // default Value will do.
    if (config.find("fail") != nullptr) return verided::unexpected(workflow::NodeError::missing_input("x"));
    return std::make_unique<EchoNode>();
  }
};

}  // namespace

TEST(NodeError, MessagesOfEveryVariant) {
  struct Case {
    workflow::NodeError error;
    const char* message;
  };
  // The three timeouts fix how durations are written: 1500ms becomes 1.5s, 250ms stays in
  // milliseconds and 2s has no decimals. The last argument of the second unknown_parameters case
  // is optional and adds the suggestion at the end of the text.
  const Case cases[] = {
      {workflow::NodeError::missing_input("definition"), "missing required input: definition"},
      {workflow::NodeError::invalid_input("definition", "String", "Integer(5)"),
       "invalid input 'definition': expected String, got Integer(5)"},
      {workflow::NodeError::execution_failed("boom"), "node execution failed: boom"},
      {workflow::NodeError::timeout(1500ms), "node execution timed out after 1.5s"},
      {workflow::NodeError::timeout(250ms), "node execution timed out after 250ms"},
      {workflow::NodeError::timeout(2s), "node execution timed out after 2s"},
      {workflow::NodeError::resource_limit("memory", "1 GiB"), "resource limit exceeded: memory (limit: 1 GiB)"},
      {workflow::NodeError::unknown_parameters("LogNode", {"colour"}, {"message", "level"}),
       "unknown parameter(s) for node 'LogNode': [\"colour\"] (declared: [\"message\", \"level\"])"},
      {workflow::NodeError::unknown_parameters("SwitchNode", {"casse"}, {"condition", "cases"}, "cases"),
       "unknown parameter(s) for node 'SwitchNode': [\"casse\"] (declared: [\"condition\", \"cases\"]) "
       "(did you mean \"cases\"?)"},
      {workflow::NodeError::cancelled(), "node execution was cancelled"},
      {workflow::NodeError::soft_time_limit_exceeded(), "workflow soft time-limit exceeded"},
      {workflow::NodeError::internal("unknown node type: X"), "internal node error: unknown node type: X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    // Only an execution failure can carry a cause, so the others must report none. The next test
    // covers that variant both with and without one.
    if (!c.error.is<workflow::node_errors::ExecutionFailed>()) {
      EXPECT_EQ(c.error.source(), nullptr) << c.message;
    }
  }
}

TEST(NodeError, ExecutionFailedKeepsItsCauseOutOfTheMessage) {
  auto cause = std::make_shared<verided::MessageError>("disk full");
  workflow::NodeError e = workflow::NodeError::execution_failed("write failed", cause);
  EXPECT_EQ(e.message(), "node execution failed: write failed");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->message(), "disk full");
  EXPECT_EQ(workflow::NodeError::execution_failed("x").source(), nullptr);
  // The chain text joins each message to its cause with a colon, while message() alone stops at
  // the outer error.
  EXPECT_EQ(verided::error_chain_text(e), "node execution failed: write failed: disk full");
  // The debug form escapes quotes inside a field, so the value c"d is printed with a backslash
  // before its quote.
  EXPECT_EQ(workflow::NodeError::invalid_input("a", "b", "c\"d").debug(),
            R"(InvalidInput { name: "a", expected: "b", got: "c\"d" })");
  EXPECT_EQ(workflow::NodeError::execution_failed("x").debug(), R"(ExecutionFailed { message: "x", source: None })");
}

TEST(NodeContract, DefaultGateIsNotAGateAndExecuteRunsOnARuntime) {
  EchoNode node;
  EXPECT_EQ(node.gate(ValueMap{}), workflow::GateVerdict::not_a_gate());

  ValueMap in;
  in.insert("a", Value(std::int64_t{1}));
  // The map is moved into the task, so in must not be read afterwards.
  workflow::NodeResult out = async::testing::run_task(node.execute(std::move(in), workflow::ExecutionContext{"run-1", "n1"}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->to_text(), R"({"a": 1, "node": "n1"})");
}

TEST(NodeRegistry, FirstRegistrationWinsAndLookupsAreExact) {
  workflow::NodeRegistry registry;
  EXPECT_TRUE(registry.list_types().empty());
  ASSERT_TRUE(registry.register_factory(std::make_unique<EchoFactory>()));
  auto second = registry.register_factory(std::make_unique<EchoFactory>());
  // A repeated name is an error and not a replacement, and the entry count stays at 1.
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "node type 'EchoNode' is already registered");
  EXPECT_EQ(registry.list_types().size(), 1u);

  // has_type gives a pointer to the metadata, or null for a name that differs even in letter case.
  ASSERT_NE(registry.has_type("EchoNode"), nullptr);
  EXPECT_EQ(registry.has_type("EchoNode")->description, "echoes");
  EXPECT_EQ(registry.has_type("echonode"), nullptr);

  // A name without a factory comes back as an internal error value, not as a null node.
  auto unknown = registry.create("MissingNode", ValueMap{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "internal node error: unknown node type: MissingNode");

  ValueMap bad;
  bad.insert("fail", Value());
  auto refused = registry.create("EchoNode", std::move(bad));
  ASSERT_FALSE(refused);
  // The factory's own error passes through the registry with its text unchanged.
  EXPECT_EQ(refused.error().message(), "missing required input: x");
  EXPECT_TRUE(registry.create("EchoNode", ValueMap{}));
}
