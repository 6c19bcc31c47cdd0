/*
 * Covers the node contract from error values up to the registry. The error tests fix the wording
 * of each variant and how a cause is kept beside it. An echoing node is then run as a task on a
 * real runtime, and its factory is registered to check duplicate names, exact lookup and failures
 * on creation.
 */
#include "core/node.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/async/runtime.hpp"
#include "core/node_registry.hpp"

using namespace verided::core;
using verided::Result;
using namespace std::chrono_literals;

namespace {

// A node that echoes its inputs with the executing node's id added.
class EchoNode final : public Node {
 public:
  std::string_view type_name() const override { return "EchoNode"; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  // Inputs and context are taken by value so that the coroutine frame owns them; references could
  // dangle once the caller's arguments are gone.
  Task<NodeResult> execute(ValueMap inputs, ExecutionContext ctx) const override {
    inputs.insert("node", Value::from_str(ctx.node_id.view()));
    co_return inputs;
  }

 private:
  // Stays empty, but has to be a member because both accessors return a reference to it.
  std::vector<ParamDef> params_;
};

class EchoFactory final : public NodeFactory {
 public:
  explicit EchoFactory(std::string name = "EchoNode")
      : NodeFactory(NodeMetadata{std::move(name), "echoes", "system", {}, {}, "0.1.0", "Verided Authors", {}}) {}
  Result<std::unique_ptr<Node>, NodeError> create(ValueMap config) const override {
    // Only the presence of "fail" counts, not its value, so a test can choose a failing creation
    // through the config.
    if (config.find("fail") != nullptr) return verided::unexpected(NodeError::missing_input("x"));
    return std::make_unique<EchoNode>();
  }
};

}  // namespace

TEST(NodeError, MessagesOfEveryVariant) {
  struct Case {
    NodeError error;
    const char* message;
  };
  // Timeouts below one second are worded in milliseconds and longer ones in seconds, with a
  // fraction where needed: 250ms stays 250ms, and 1500ms becomes 1.5s.
  const Case cases[] = {
      {NodeError::missing_input("definition"), "missing required input: definition"},
      {NodeError::invalid_input("definition", "String", "Integer(5)"),
       "invalid input 'definition': expected String, got Integer(5)"},
      {NodeError::execution_failed("boom"), "node execution failed: boom"},
      {NodeError::timeout(1500ms), "node execution timed out after 1.5s"},
      {NodeError::timeout(250ms), "node execution timed out after 250ms"},
      {NodeError::timeout(2s), "node execution timed out after 2s"},
      {NodeError::resource_limit("memory", "1 GiB"), "resource limit exceeded: memory (limit: 1 GiB)"},
      {NodeError::unknown_parameters("LogNode", {"colour"}, {"message", "level"}),
       "unknown parameter(s) for node 'LogNode': [\"colour\"] (declared: [\"message\", \"level\"])"},
      {NodeError::cancelled(), "node execution was cancelled"},
      {NodeError::soft_time_limit_exceeded(), "workflow soft time-limit exceeded"},
      {NodeError::internal("unknown node type: X"), "internal node error: unknown node type: X"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    // A cause belongs to ExecutionFailed, so the other variants must report none.
    if (!c.error.is<node_errors::ExecutionFailed>()) {
      EXPECT_EQ(c.error.source(), nullptr) << c.message;
    }
  }
}

TEST(NodeError, ExecutionFailedKeepsItsCauseOutOfTheMessage) {
  auto cause = std::make_shared<verided::MessageError>("disk full");
  NodeError e = NodeError::execution_failed("write failed", cause);
  EXPECT_EQ(e.message(), "node execution failed: write failed");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->message(), "disk full");
  EXPECT_EQ(NodeError::execution_failed("x").source(), nullptr);
  // The chain text adds the cause after the error's own message. If message() already held it,
  // "disk full" would appear twice.
  EXPECT_EQ(verided::error_chain_text(e), "node execution failed: write failed: disk full");
  // The debug form quotes its strings, so a quote inside one has to come out escaped.
  EXPECT_EQ(NodeError::invalid_input("a", "b", "c\"d").debug(),
            R"(InvalidInput { name: "a", expected: "b", got: "c\"d" })");
  EXPECT_EQ(NodeError::execution_failed("x").debug(), R"(ExecutionFailed { message: "x", source: None })");
}

TEST(NodeContract, DefaultGateIsNotAGateAndExecuteRunsOnARuntime) {
  EchoNode node;
  // EchoNode does not override gate, so this is the answer of the base class.
  EXPECT_EQ(node.gate(ValueMap{}), GateVerdict::not_a_gate());

  auto rt = Runtime::create({RuntimeFlavour::MultiThread, 2, "node-test"});
  ASSERT_TRUE(rt);
  ValueMap in;
  in.insert("a", Value(std::int64_t{1}));
  // Calling execute yields a task, and block_on drives it to its result while this thread waits.
  // The node has to outlive the task, whose frame refers to it.
  NodeResult out = (*rt)->block_on(node.execute(std::move(in), ExecutionContext{"run-1", "n1"}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->to_text(), R"({"a": 1, "node": "n1"})");
}

TEST(NodeRegistry, FirstRegistrationWinsAndLookupsAreExact) {
  NodeRegistry registry;
  EXPECT_TRUE(registry.list_types().empty());
  ASSERT_TRUE(registry.register_factory(std::make_unique<EchoFactory>()));
  // The duplicate is refused with an error instead of replacing the first factory, and the list
  // still holds one type.
  auto second = registry.register_factory(std::make_unique<EchoFactory>());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "node type 'EchoNode' is already registered");
  EXPECT_EQ(registry.list_types().size(), 1u);

  ASSERT_NE(registry.has_type("EchoNode"), nullptr);
  EXPECT_EQ(registry.has_type("EchoNode")->description, "echoes");
  // Lookup is case-sensitive, and an unregistered name gives a null pointer rather than an error.
  EXPECT_EQ(registry.has_type("echonode"), nullptr);

  auto unknown = registry.create("MissingNode", ValueMap{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "internal node error: unknown node type: MissingNode");

  ValueMap bad;
  // A null value is enough, since the factory looks only for the key. Its error must reach the
  // caller as it is, without a wrapping message from the registry.
  bad.insert("fail", Value());
  auto refused = registry.create("EchoNode", std::move(bad));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "missing required input: x");
  // A refused creation leaves the registration usable.
  EXPECT_TRUE(registry.create("EchoNode", ValueMap{}));
}
