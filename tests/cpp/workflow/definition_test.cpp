// Workflow definitions: reading with exact errors, byte-stable writing, the conversions to
// and from the workflow model, the fingerprint and the sub-workflow node's factory.
#include "workflow/definition.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "workflow/gate.hpp"
#include "nodes/system/subworkflow.hpp"
#include "workflow/workflow_builder.hpp"
#include "support/test_nodes.hpp"

namespace verided::workflow {
namespace {

// This text is already in the exact form the writer produces: fixed member order, no spaces, and
// no `cycle_groups` when there are none. It therefore serves both as input and as expected output.
constexpr const char* kMinimal = R"({"version":"1.0","nodes":[],"connections":[],"enable_cycles":false})";

std::string read_error(std::string_view text) {
  auto d = WorkflowDefinition::from_json(text);
  return d ? "ok" : d.error().to_string();
}

// Wraps one cycle group in a complete definition. The text before the group is 80 characters long,
// and the expected columns count it: `{"name":"loop"}` adds 15, so its missing field is reported
// at column 95, on the closing brace. Changing the wrapper shifts those columns.
std::string with_group(std::string_view group) {
  return std::string(R"({"version":"1","nodes":[],"connections":[],"enable_cycles":true,"cycle_groups":[)") +
         std::string(group) + "]}";
}

// Position is part of the expected text. It marks where the reader noticed the problem: a missing
// field at the closing brace of its object, a repeated one at the end of its second name, a bad
// number at its last digit.
TEST(WorkflowDefinition, ReadingErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":"1.0","nodes":[],"connections":[]})", "missing field `enable_cycles` at line 1 column 45"},
      {R"({"version":"1.0","nodes":[],"nodes":[],"connections":[],"enable_cycles":false})",
       "duplicate field `nodes` at line 1 column 35"},
      {R"(["1.0",[]])", "invalid length 2, expected struct WorkflowDefinition with 5 elements at line 1 column 10"},
      {std::string(kMinimal) + "\n x", "trailing characters at line 2 column 2"},
      {"5", "invalid type: integer `5`, expected struct WorkflowDefinition at line 1 column 1"},
      {with_group(R"({"name":"loop"})"), "missing field `node_ids` at line 1 column 95"},
      {with_group(R"({"node_ids":["a"],"max_iterations":4294967296})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 125"},
      {with_group(R"({"node_ids":["a"],"max_iterations":-1})"),
       "invalid value: integer `-1`, expected u32 at line 1 column 117"},
      {with_group(R"({"node_ids":["a"],"max_iterations":3.0})"),
       "invalid type: floating point `3.0`, expected u32 at line 1 column 118"},
      {with_group(R"({"node_ids":["a"],"max_iterations":4294967295})"), "ok"},
      {with_group(R"({"node_ids":["a"],"max_cycle_duration_nanos":18446744073709551615})"), "ok"},
      {R"({"version":"1","nodes":[],"connections":[],"enable_cycles":true,"cycle_groups":null})",
       "invalid type: null, expected a sequence at line 1 column 83"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error(text), error) << text;
  // 127 nested levels, counting the definition's object, are accepted; 128 are not.
  auto nested = [](int levels) {
    // The definition, "nodes", the node and "config" are four levels.
    std::string config = std::string(levels - 4, '[') + std::string(levels - 4, ']');
    // Writes `levels - 4` arrays inside one another, so 127 levels need 123 opening brackets.
    // `levels` must be at least 4, since a negative count would turn into a huge string length.
    return std::string(R"({"version":"1","nodes":[{"type_name":"T","node_id":"n","config":{"k":)") + config +
           R"(}}],"connections":[],"enable_cycles":false})";
  };
  EXPECT_EQ(read_error(nested(127)), "ok");
  // The first 24 characters are exactly the phrase compared, so the position that may follow it is
  // left out of the check.
  EXPECT_EQ(read_error(nested(128)).substr(0, 24), "recursion limit exceeded");
}

// Each pair holds a text and the one form it must be written in. Records may arrive as objects in
// any member order or as arrays by position, and leave as objects in a fixed order. Optional
// members that are null or empty are dropped, while a null inside `config` is data and stays. Keys
// in `config` come out sorted, and of two equal keys the last wins, so `b` ends as true; a
// repeated record member is an error instead.
TEST(WorkflowDefinition, WritingIsCanonicalAndRoundTrips) {
  const std::pair<std::string, std::string> cases[] = {
      {kMinimal, kMinimal},
      {R"({"version":"1.0","nodes":[],"connections":[],"enable_cycles":false,"cycle_groups":[]})", kMinimal},
      {R"( {"enable_cycles":false,"connections":[],"nodes":[],"version":"1.0"} )", kMinimal},
      {R"(["1.0",[],[],false])", kMinimal},
      {R"({"version":"2","nodes":[["T","n",{"b":[1,2.5,"\u00e9\n"],"a":{"z":null},"b":true}]],)"
       R"("connections":[["n","o","n","i"]],"enable_cycles":true,"cycle_groups":[{"node_ids":["n"],)"
       R"("max_iterations":null,"name":null}]})",
       R"({"version":"2","nodes":[{"type_name":"T","node_id":"n","config":{"a":{"z":null},"b":true}}],)"
       R"("connections":[{"source_node":"n","source_output":"o","target_node":"n","target_input":"i"}],)"
       R"("enable_cycles":true,"cycle_groups":[{"node_ids":["n"]}]})"},
      {with_group(R"({"termination":{"kind":"timeout","args":{"elapsed_ms":5}},"history_lookback":3,)"
                  R"("max_iteration_duration_nanos":7,"max_cycle_duration_nanos":1500000000,"max_iterations":4,)"
                  R"("node_ids":["a","b"],"name":"loop"})"),
       R"({"version":"1","nodes":[],"connections":[],"enable_cycles":true,"cycle_groups":[{"name":"loop",)"
       R"("node_ids":["a","b"],"max_iterations":4,"max_cycle_duration_nanos":1500000000,)"
       R"("max_iteration_duration_nanos":7,"history_lookback":3,"termination":{"kind":"timeout",)"
       R"("args":{"elapsed_ms":5}}}]})"},
  };
  for (const auto& [text, written] : cases) {
    auto d = WorkflowDefinition::from_json(text);
    ASSERT_TRUE(d) << text << ": " << d.error().to_string();
    EXPECT_EQ(d->to_json(), written);
    // Reading the written text back must give an equal definition, which shows that dropping null
    // members and reordering keys loses nothing the comparison sees.
    auto again = WorkflowDefinition::from_json(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *d);
  }
}

TEST(WorkflowDefinition, MembersNoRecordKnowsAreRefused) {
  // Skipped, a misspelt member would build a workflow other than the one written.
  auto d = WorkflowDefinition::from_json(R"({"description":"x","enable_cycles":false,"connections":[],"nodes":[],)"
                                         R"("version":"1.0"})");
  ASSERT_FALSE(d);
  // Column 14 is the end of the name `"description"`, so the member is refused before its value is
  // read.
  EXPECT_EQ(d.error().to_string(),
            "unknown field `description`, expected one of `version`, `nodes`, `connections`, `enable_cycles`, "
            "`cycle_groups` at line 1 column 14");
}

TEST(WorkflowDefinition, CycleGroupsBecomeDeclarationsAndBack) {
  auto d = WorkflowDefinition::from_json(
      with_group(R"({"node_ids":["a"],"max_cycle_duration_nanos":1500000000,"history_lookback":2})"));
  ASSERT_TRUE(d);
  WorkflowBuilder b = WorkflowBuilder::from_definition(*d);
  ASSERT_EQ(b.cycle_declarations().size(), 1u);
  const CycleDeclaration& decl = b.cycle_declarations()[0];
  // The nanosecond count is split into whole seconds and a remainder: 1500000000 becomes 1 second
  // and 500000000 nanoseconds. The limits that the group leaves out stay unset rather than
  // becoming zero.
  EXPECT_EQ(decl.max_cycle_duration, (TimeSpan{1, 500000000}));
  EXPECT_FALSE(decl.max_iteration_duration.has_value());
  EXPECT_FALSE(decl.name.has_value());
  // The way back must restore the same group, including which members were absent.
  EXPECT_EQ(b.to_definition().cycle_groups, d->cycle_groups);
  // 18446744073 seconds and 709551615 nanoseconds are exactly the largest 64-bit count. One
  // nanosecond more would wrap to 0 in plain arithmetic, and the largest count of seconds would
  // overflow in the multiplication; both must stop at the maximum instead.
  EXPECT_EQ((TimeSpan{18446744073, 709551615}).to_nanos_saturating(), 18446744073709551615ull);
  EXPECT_EQ((TimeSpan{18446744073, 709551616}).to_nanos_saturating(), 18446744073709551615ull);
  EXPECT_EQ((TimeSpan{~std::uint64_t{0}, 0}).to_nanos_saturating(), 18446744073709551615ull);
}

TEST(WorkflowDefinition, BuiltWorkflowsWriteTheSameTextAgain) {
  auto registry = testing::test_registry();
  WorkflowBuilder b;
  b.add_node("NoOpNode", "a", {{"x", 1}}).add_node("LogNode", "b", {});
  // The condition becomes a node of its own. The single connection from a to b is replaced by two
  // that pass through a GateNode, so two added nodes are written as three, with the gate last.
  b.connect_when("a", "out", "b", "data", GatePredicate::equals("out", core::Value("go")));
  // The text has to be taken now, because `build` is called on the moved builder, which is not
  // used again afterwards.
  const std::string builder_text = b.to_definition().to_json();
  auto wf = std::move(b).build(*registry);
  ASSERT_TRUE(wf) << wf.error().message();
  const WorkflowDefinition written = (*wf)->to_definition();
  EXPECT_EQ(written.to_json(), builder_text);
  ASSERT_EQ(written.nodes.size(), 3u);
  EXPECT_EQ(written.nodes[2].type_name, "GateNode");
  EXPECT_EQ(written.connections.size(), 2u);

  auto read = WorkflowDefinition::from_json(written.to_json());
  ASSERT_TRUE(read);
  // In the text the gate is an ordinary node with ordinary connections, so building from it must
  // not insert a second gate. Equal text after the rebuild shows this.
  auto rebuilt = WorkflowBuilder::from_definition(*read).build(*registry);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ((*rebuilt)->to_definition().to_json(), written.to_json());

  // Any version reads and builds; the rebuilt workflow says "1.0".
  auto odd = WorkflowDefinition::from_json(
      R"({"version":"2.5","nodes":[{"type_name":"NoOpNode","node_id":"n","config":{}}],"connections":[],)"
      R"("enable_cycles":true})");
  ASSERT_TRUE(odd);
  auto built = WorkflowBuilder::from_definition(*odd).build(*registry);
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->to_definition().version, "1.0");
  // The flag is carried over from the definition even though this workflow contains no cycle.
  EXPECT_TRUE((*built)->to_definition().enable_cycles);
}

TEST(WorkflowDefinition, Fingerprint) {
  // Dereferences the parse result unchecked, so the texts passed in must be valid definitions.
  auto hash_of = [](std::string_view text) { return workflow_definition_hash(*WorkflowDefinition::from_json(text)); };
  // The digests are written out in full so that a change to the hashing, or to the form that is
  // hashed, fails here instead of silently giving known definitions new fingerprints.
  EXPECT_EQ(hash_of(kMinimal), "3f37a113ca90f408");
  // The fingerprint depends on the definition that was read, not on its spelling: spaces and the
  // array form change nothing.
  EXPECT_EQ(hash_of(R"(["1.0", [], [], false])"), "3f37a113ca90f408");
  // This digest starts with a zero, so it also checks that the text is padded to 16 digits.
  EXPECT_EQ(hash_of(R"({"version":"v23","nodes":[],"connections":[],"enable_cycles":false})"), "0b0778766e57d75c");
  const char* a = R"({"version":"1","nodes":[{"type_name":"T","node_id":"n","config":{"k":1}}],"connections":[],)"
                  R"("enable_cycles":false})";
  const char* b = R"({"version":"1","nodes":[{"type_name":"T","node_id":"n","config":{"k":2}}],"connections":[],)"
                  R"("enable_cycles":false})";
  // The two definitions differ only in one `config` value, so node settings must take part in the
  // hash.
  EXPECT_NE(hash_of(a), hash_of(b));
}

std::string create_error(core::ValueMap config) {
  auto registry = testing::test_registry();
  nodes::SubworkflowNodeFactory factory(registry);
  auto node = factory.create(std::move(config));
  return node ? "created" : node.error().message();
}

TEST(SubworkflowNodeFactory, ReadsAndBuildsTheNestedDefinition) {
  // The checks on the settings have an order. An empty config reports the missing input, but a
  // config holding only the misspelt `definitio` reports the unknown key, so unknown keys are
  // looked for before required ones.
  EXPECT_EQ(create_error({}), "missing required input: definition");
  // The error names the type found but withholds the value itself.
  EXPECT_EQ(create_error({{"definition", 5}}),
            "invalid input 'definition': expected a string, got an integer (value not shown)");
  // A key neither the type nor its nested roots declare is refused when the node is made.
  EXPECT_EQ(create_error({{"definitio", "{}"}}).substr(0, 64),
            "unknown parameter(s) for node 'SubworkflowNode': [\"definitio\"] (");
  EXPECT_EQ(create_error({{"definition", "{}"}}),
            "invalid input 'definition': expected valid WorkflowDefinition JSON, got JSON parse error: missing field "
            "`version` at line 1 column 2");

  auto registry = testing::test_registry();
  nodes::SubworkflowNodeFactory factory(registry);
  EXPECT_EQ(factory.metadata().type_name, "SubworkflowNode");
  EXPECT_EQ(factory.metadata().tags, (std::vector<std::string>{"system", "subworkflow", "composition"}));
  // This definition reads without error but has no nodes, so it fails in the build step. The
  // nested workflow is built when the node is created, not when it first runs.
  auto refused = factory.create({{"definition", kMinimal}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "node execution failed: failed to build sub-workflow: workflow has no nodes");
  ASSERT_NE(refused.error().source(), nullptr);
  // The build error stays attached as the source, so a caller can still tell the cause without
  // taking the message apart.
  EXPECT_EQ(refused.error().source()->debug(), "EmptyWorkflow");

  auto created = factory.create(
      {{"definition", R"({"version":"1","nodes":[{"type_name":"NoOpNode","node_id":"n","config":{}}],)"
                      R"("connections":[],"enable_cycles":false})"}});
  ASSERT_TRUE(created) << created.error().message();
  // The first star opens the result and the second the pointer to the node. The cast is not
  // checked at run time and relies on this factory making a `SubworkflowNode`.
  const auto& node = static_cast<const nodes::SubworkflowNode&>(**created);
  EXPECT_EQ(node.type_name(), "SubworkflowNode");
  EXPECT_EQ(node.workflow()->node_count(), 1u);
  // The node holds the very registry that was given to the factory, not another with the same
  // contents.
  EXPECT_EQ(node.registry(), registry);
  // The nested node declares no ports (it takes any name), so neither does the outer one.
  EXPECT_TRUE(node.input_params().empty());
  EXPECT_TRUE(node.output_params().empty());
  EXPECT_EQ(factory.metadata().config.at(0).name, "definition");
}

}  // namespace
}  // namespace verided::workflow
