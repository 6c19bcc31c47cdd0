// Workflow templates: placeholder grammar, parameter listing, instantiation and JSON form.
#include "workflow/template.hpp"

#include <gtest/gtest.h>

namespace verided::workflow {
namespace {

// A template with one node whose configuration holds `value` under "v".
WorkflowTemplate one_value(core::Value value, core::ValueMap defaults = {}) {
  WorkflowTemplate t;
  t.definition.version = "1.0";
  core::ValueMap config;
  config.insert("v", std::move(value));
  // Only the configuration value varies between cases; the type name and id are fixed so that
  // callers can find the node again.
  t.definition.nodes.push_back(NodeDefinition{"NoOpNode", "n", std::move(config)});
  t.defaults = std::move(defaults);
  return t;
}

// The instantiated "v" as JSON text, or the error message.
std::string instantiate(core::Value value, core::ValueMap params, core::ValueMap defaults = {}) {
  // The template is a temporary, but the result owns its definition, so reading it on the next
  // lines is fine.
  auto d = one_value(std::move(value), std::move(defaults)).instantiate(params);
  if (!d) return d.error().message();
  return d->nodes.at(0).config.find("v")->to_json_text();
}

// Covers two kinds of placeholder. One that makes up the whole string is replaced by the parameter
// with its type kept; one inside longer text is spliced in and must be a string.
TEST(WorkflowTemplate, Substitution) {
  const core::ValueMap who{{"who", "Ann"}};
  const core::ValueMap count{{"count", 3}};
  struct Case {
    core::Value value;
    core::ValueMap params;
    // JSON text on success, so a string result keeps its quotes while a number has none; otherwise
    // the bare error message.
    std::string expected;
  };
  // The integer 3 replaces a lone placeholder as 3, even with white space around it or within the
  // braces, but is refused inside Retry ... times. Within longer text a spaced placeholder is
  // still required, so leaving out who fails, yet its text stays as written. Empty or unclosed
  // braces are plain text. A name runs from the first opening braces to the next closing ones, so
  // {{a {{b}} asks for the parameter "a {{b". Arrays are walked at every depth, and other values
  // pass through.
  const Case cases[] = {
      {"{{count}}", count, "3"},
      {" \u3000{{ count }}\n", count, "3"},
      {"{{obj}}", {{"obj", core::ValueMap{{"a", 1}}}}, R"({"a":1})"},
      {"Retry {{count}} times", count,
       "parameter type mismatch for 'count': expected string for string interpolation"},
      {"Hello {{who}}!", who, R"("Hello Ann!")"},
      {"Hello {{who}}!", {}, "missing parameter: who"},
      {"Hello {{ who }}!", who, R"("Hello {{ who }}!")"},
      {"Hello {{ who }}!", {}, "missing parameter: who"},
      {"{{}}", {}, R"("{{}}")"},
      {"{{ }}", {}, R"("{{ }}")"},
      {"{{a", {}, R"("{{a")"},
      {"{{a}}-{{a}}", {{"a", "x"}}, R"("x-x")"},
      {"{{a {{b}}", {{"a {{b", "x"}}, R"("x")"},
      {"x{{a {{b}}", {{"a {{b", "y"}}, R"("xy")"},
      {core::Array{"{{a}}", 5, core::Array{"<{{a}}>"}}, {{"a", "z"}}, R"(["z",5,["<z>"]])"},
      {true, {}, "true"},
      // A value is copied in verbatim: its own braces never pull in another parameter.
      {"{{a}} and {{b}}", {{"a", "{{b}}"}, {"b", "secret"}}, R"("{{b}} and secret")"},
      {"{{a}}!", {{"a", "{{a}}"}}, R"("{{a}}!")"},
  };
  for (const Case& c : cases) EXPECT_EQ(instantiate(c.value, c.params), c.expected) << c.value.debug();
  // A default fills in for a parameter that is not given, and the next line shows that a given one
  // wins over it.
  EXPECT_EQ(instantiate("{{a}}", {}, {{"a", "1"}}), R"("1")");
  EXPECT_EQ(instantiate("{{a}}", {{"a", "2"}}, {{"a", "1"}}), R"("2")");
}

TEST(WorkflowTemplate, ParametersAndScope) {
  // Puts placeholders in many places to show which ones count: just those in configuration values,
  // including nested arrays and maps. Those in map keys, type names, node ids, connections and
  // cycle groups are not parameters.
  WorkflowTemplate t = one_value("{{b}} {{a}}");
  core::ValueMap second;
  second.insert("{{k}}", core::Array{"{{a}}", core::ValueMap{{"x", "x {{ c }}"}}});
  t.definition.nodes.push_back(NodeDefinition{"{{t}}", "{{id}}", std::move(second)});
  t.definition.connections.push_back(ConnectionDefinition{"{{s}}", "o", "n", "i"});
  t.definition.enable_cycles = true;
  t.definition.cycle_groups.push_back(CycleGroupDefinition{.name = "{{g}}", .node_ids = {"n"}});
  t.defaults.insert("zzz", 1);
  // Names are sorted and listed once, although a occurs twice. The spaced c is listed without its
  // spaces, and zzz is not, since a default alone does not make a parameter.
  EXPECT_EQ(t.parameters(), (std::vector<std::string>{"a", "b", "c"}));

  auto d = t.instantiate({{"a", "A"}, {"b", "B"}, {"c", "C"}});
  ASSERT_TRUE(d) << d.error().message();
  // Braces outside configuration values come through untouched. So does the spaced c, even though
  // a value was given for it, because it sits inside longer text.
  EXPECT_EQ(d->to_json(),
            R"({"version":"1.0","nodes":[{"type_name":"NoOpNode","node_id":"n","config":{"v":"B A"}},)"
            R"({"type_name":"{{t}}","node_id":"{{id}}","config":{"{{k}}":["A",{"x":"x {{ c }}"}]}}],)"
            R"("connections":[{"source_node":"{{s}}","source_output":"o","target_node":"n","target_input":"i"}],)"
            R"("enable_cycles":true})");
}

TEST(WorkflowTemplate, JsonForm) {
  // Only the definition is given; the other three fields fall back to empty and are still written
  // out below, in a fixed order.
  auto t = WorkflowTemplate::from_json(
      R"({"definition":{"version":"1","nodes":[],"connections":[],"enable_cycles":false}})");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "");
  EXPECT_EQ(t->description, "");
  EXPECT_TRUE(t->defaults.empty());
  EXPECT_EQ(t->to_json(),
            R"({"definition":{"version":"1","nodes":[],"connections":[],"enable_cycles":false},"defaults":{},)"
            R"("name":"","description":""})");

  const char* full = R"({"definition":{"version":"1","nodes":[],"connections":[],"enable_cycles":false},)"
                     R"("defaults":{"a":[1,"x"]},"name":"n","description":"d"})";
  // The same template as a plain array, where position replaces the field names: definition,
  // defaults, name, description.
  auto array_form = WorkflowTemplate::from_json(
      R"([{"version":"1","nodes":[],"connections":[],"enable_cycles":false},{"a":[1,"x"]},"n","d"])");
  ASSERT_TRUE(array_form) << array_form.error().to_string();
  EXPECT_EQ(array_form->to_json(), full);

  // The column is where reading stopped, counted from 1: the first text has 12 characters and
  // lacks its field only once the closing brace is read.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"name":"x"})", "missing field `definition` at line 1 column 12"},
      {R"([])", "invalid length 0, expected struct WorkflowTemplate with 4 elements at line 1 column 2"},
      {"true", "invalid type: boolean `true`, expected struct WorkflowTemplate at line 1 column 4"},
  };
  for (auto [text, message] : errors) {
    auto r = WorkflowTemplate::from_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), message);
  }
  auto dup = WorkflowTemplate::from_json(
      R"({"definition":{"version":"1","nodes":[],"connections":[],"enable_cycles":false},"name":"a","name":"b"})");
  ASSERT_FALSE(dup);
  // A repeated field is an error rather than the last one winning. This compares the message
  // member, which has no position, unlike the to_string() texts above.
  EXPECT_EQ(dup.error().message, "duplicate field `name`");
}

}  // namespace
}  // namespace verided::workflow
