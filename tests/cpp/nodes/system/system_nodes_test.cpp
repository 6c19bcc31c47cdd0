/*
 * Checks the small built-in nodes by running them through the test driver and comparing whole
 * output maps. The log tests also install a capturing sink, run the node and read back the events
 * recorded under the system target, so each has to uninstall the sink when done. The summary text
 * is tested by calling its function directly, and the merge node by what it keeps of its inputs.
 * The last test registers the system nodes in a fresh registry, then once more to see the refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nodes/control_flow/merge_node.hpp"
#include "nodes/system/log_node.hpp"
#include "nodes/system/noop_node.hpp"
#include "nodes/system/system_nodes.hpp"
#include "support/node_driver.hpp"
#include "observability/diag.hpp"

using namespace verided;
using namespace verided::core;
using namespace verided::nodes::testing;
namespace obs = verided::observability;
namespace nodes = verided::nodes;
namespace workflow = verided::workflow;

TEST(NoOpNode, ForwardsEveryInputUnchanged) {
  nodes::NoOpNodeFactory factory;
  auto node = make_node(factory, {{"anything", 1}});
  // Includes a null, which must come through as a key with a null value and not be dropped.
  ValueMap in{{"data", 1}, {"x", 2}, {"n", Value()}};
  auto out = run(*node, in);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, in);
  EXPECT_EQ(node->type_name(), "NoOpNode");
}

TEST(LogNode, SummariesOfEveryKind) {
  const std::string hundred(100, 'a');
  // 63 ASCII bytes then "é" (2 bytes) straddles byte 64: the cut falls before it.
  const std::string straddle = std::string(63, 'x') + "\xC3\xA9" + std::string(10, 'y');
  struct Case {
    Value value;
    std::string summary;
  };
  // Strings are cut only above 64 bytes, so 64 letters stay whole and 100 are shortened. The count
  // in brackets is of characters and not bytes: the straddling string has 63 + 1 + 10 = 74
  // characters in 75 bytes. A float without a fraction prints like an integer, 2.0 as 2.
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(-42), "-42"},
      {Value(2.0), "2"},
      {Value(0.25), "0.25"},
      {Value(std::nan("")), "NaN"},
      {Value(-HUGE_VAL), "-inf"},
      {Value("abc"), "\"abc\""},
      {Value(std::string(64, 'b')), "\"" + std::string(64, 'b') + "\""},
      {Value(hundred), "\"" + std::string(64, 'a') + "...\" (100 chars)"},
      {Value(straddle), "\"" + std::string(63, 'x') + "...\" (74 chars)"},
      {Value::bytes("\x01\x02\x03"), "<bytes: 3 bytes>"},
      {Value(Array{1, 2, 3}), "<array: 3 items>"},
      {Value(ValueMap{}), "<object: 0 keys>"},
  };
  for (const Case& c : cases) EXPECT_EQ(nodes::log_data_summary(&c.value), c.summary) << c.value.debug();
  // A null pointer means there is no data input at all, which differs from data holding null,
  // shown as "null".
  EXPECT_EQ(nodes::log_data_summary(nullptr), "<none>");
}

TEST(LogNode, WritesOneRecordAtTheChosenLevelAndForwardsData) {
  nodes::LogNodeFactory factory;
  auto node = make_node(factory);
  auto sink = obs::CaptureSink::install();

  struct Case {
    ValueMap inputs;
    obs::Level level;
    std::string message;
    std::string summary;
    ValueMap outputs;
  };
  // Data is forwarded only when it was given: a null is passed on, an absent one leaves the
  // outputs empty. Other inputs, such as extra, are not forwarded. Level names ignore case, and
  // "warning" means Warn.
  const Case cases[] = {
      {{{"data", 3}, {"level", "WARN"}}, obs::Level::Warn, "LogNode", "3", {{"data", 3}}},
      {{{"level", "info"}}, obs::Level::Info, "LogNode", "<none>", {}},
      {{{"data", Value()}, {"level", "Error"}, {"message", "hi"}}, obs::Level::Error, "hi", "null", {{"data", Value()}}},
      {{{"data", "x"}, {"level", "trace"}, {"extra", 1}}, obs::Level::Trace, "LogNode", "\"x\"", {{"data", "x"}}},
      {{{"level", "warning"}}, obs::Level::Warn, "LogNode", "<none>", {}},
      {{}, obs::Level::Info, "LogNode", "<none>", {}},
  };
  for (const Case& c : cases) {
    // Each case expects exactly one event, so those of the case before must go first.
    sink->clear();
    auto out = run(*node, c.inputs, {"run-7", "log-a"});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.outputs);
    auto events = sink->events_for("verided_core::nodes::system");
    ASSERT_EQ(events.size(), 1u);
    const obs::Event& e = events[0];
    EXPECT_EQ(e.level, c.level) << c.inputs.debug();
    EXPECT_EQ(e.message, c.message);
    // Checked before the next line dereferences it, as field gives a null pointer for a name the
    // event does not have.
    ASSERT_NE(e.field("data_summary"), nullptr);
    EXPECT_EQ(*e.field("data_summary"), c.summary);
    EXPECT_EQ(*e.field("node_id"), "log-a");
    EXPECT_EQ(*e.field("run_id"), "run-7");
  }
  // A level nobody listed, or of another kind, is refused and nothing is logged: written at
  // info, a record meant as an error would slip past the filters that look for one.
  sink->clear();
  const std::string levels = R"("info", "trace", "debug", "warn", "warning", "error")";
  EXPECT_EQ(error_of(run(*node, {{"level", "verbose"}}, {"run-7", "log-a"})),
            "invalid input 'level': expected one of " + levels + ", got \"verbose\"");
  EXPECT_EQ(error_of(run(*node, {{"level", 5}}, {"run-7", "log-a"})),
            "invalid input 'level': expected a string, one of " + levels + ", got an integer (value not shown)");
  // A message of another kind is refused too: logged as the default, its text would be lost.
  EXPECT_EQ(error_of(run(*node, {{"message", 7}}, {"run-7", "log-a"})),
            "invalid input 'message': expected a string, got an integer (value not shown)");
  EXPECT_TRUE(sink->events_for("verided_core::nodes::system").empty());
  sink->uninstall();
}

TEST(LogNode, ExecuteDoesNoWorkUntilTheTaskRuns) {
  nodes::LogNodeFactory factory;
  auto node = make_node(factory, {{"level", "error"}, {"message", "configured"}});
  auto sink = obs::CaptureSink::install();
  {
    // Calling execute only creates the task. It is destroyed at the end of the block without being
    // run, so no event may appear then or later.
    auto task = node->execute({{"data", 1}}, workflow::ExecutionContext{"r", "n"});
    EXPECT_TRUE(sink->events().empty());
  }  // dropped without running
  EXPECT_TRUE(sink->events().empty());
  ASSERT_TRUE(run(*node, {{"data", 1}}));
  auto events = sink->events_for("verided_core::nodes::system");
  // Uninstalled before the assertions below, which leave the test when they fail and would
  // otherwise leave the sink in place. The events were taken beforehand.
  sink->uninstall();
  ASSERT_EQ(events.size(), 1u);
  // The configuration is not read: the defaults apply.
  EXPECT_EQ(events[0].level, obs::Level::Info);
  EXPECT_EQ(events[0].message, "LogNode");
}

TEST(MergeNode, KeepsEveryNonNullInputUnderMerged) {
  nodes::MergeNodeFactory factory;
  auto node = make_node(factory, {{"ignored", true}});
  struct Case {
    ValueMap inputs;
    ValueMap merged;
  };
  // Only null is left out; false, 0, the empty string and empty containers are values and stay.
  // With nothing left, merged is still there as an empty object. An input that is itself called
  // merged is nested: 5 comes out under merged inside merged.
  const Case cases[] = {
      {{{"a", 1}, {"b", Value()}, {"c", "x"}}, {{"a", 1}, {"c", "x"}}},
      {{}, {}},
      {{{"n", Value()}}, {}},
      {{{"f", false}, {"z", 0}, {"s", ""}, {"arr", Array{}}, {"obj", ValueMap{}}},
       {{"f", false}, {"z", 0}, {"s", ""}, {"arr", Array{}}, {"obj", ValueMap{}}}},
      {{{"merged", 5}}, {{"merged", 5}}},
  };
  for (const Case& c : cases) {
    auto out = run(*node, c.inputs);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (ValueMap{{"merged", Value(c.merged)}})) << c.inputs.debug();
  }
}

TEST(SystemNodes, RegistersNoOpThenLogAndStopsAtTheFirstRefusal) {
  workflow::NodeRegistry registry;
  ASSERT_TRUE(nodes::register_system_nodes(registry));
  EXPECT_EQ(registry.size(), 2u);
  const workflow::NodeMetadata* log = registry.has_type("LogNode");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->category, "system");
  EXPECT_EQ(log->version, "0.1.0");
  EXPECT_EQ(log->author, "Verided Authors");
  EXPECT_EQ(log->tags, (std::vector<std::string>{"system", "logging", "tracing"}));
  ASSERT_EQ(log->inputs.size(), 3u);
  // The system types keep their descriptions in the registered record.
  EXPECT_EQ(log->inputs[2].description, "Log level: trace, debug, info, warn, error");
  // Inputs keep their declared order, so index 1 is the message, whose default is the text used
  // when none is given.
  EXPECT_EQ(log->inputs[1].default_value, Value("LogNode"));

  // Both types are registered by now. The error names NoOpNode because it is registered first, so
  // the second call ends there.
  auto again = nodes::register_system_nodes(registry);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().type_name(), "NoOpNode");
}
