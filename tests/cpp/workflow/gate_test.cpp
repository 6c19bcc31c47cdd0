/*
 * Follows gate predicates from JSON text to the node that applies them. Text is read into a
 * `Value`, `GatePredicate::parse` turns that into a predicate or an `InvalidInput` error, and
 * `evaluate` weighs the predicate against a map of inputs. The verdict is open, closed, or
 * undetermined with a reason, and much of the testing makes sure that a missing input is not
 * mistaken for a decision. The last tests reach the same logic through `GateNode`, which adds an
 * inert verdict for a gate without a predicate.
 */
#include "workflow/gate.hpp"
#include "nodes/control_flow/gate_node.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/run_task.hpp"
#include "core/json/reader.hpp"
#include "workflow/node.hpp"
#include "workflow/node_registry.hpp"

using namespace verided;
using namespace verided::core;

namespace {

// Text that cannot be read is recorded as a failure and replaced by a null value, so the calling
// test can continue.
Value from_json(std::string_view text) {
  auto v = json::read_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

workflow::GatePredicate parsed_predicate(std::string_view text) {
  auto p = workflow::GatePredicate::parse(from_json(text));
  EXPECT_TRUE(p.has_value()) << text << ": " << (p ? "" : p.error().message());
  return p ? std::move(*p) : workflow::GatePredicate::truthy("unreachable");
}

// The detail of a parse failure, checking that it is the "when" InvalidInput.
std::string parse_failure(const Value& value) {
  auto p = workflow::GatePredicate::parse(value);
  // The bracketed results match no real detail text, so an unexpected success or another kind of
  // error shows up as a plain mismatch in the caller's comparison.
  if (p) return "<parsed>";
  const auto* e = p.error().get_if<workflow::node_errors::InvalidInput>();
  if (e == nullptr) return "<other error>";
  EXPECT_EQ(e->name, "when");
  EXPECT_EQ(e->expected, "a gate predicate in the closed `when` grammar");
  return e->got;
}

// Takes JSON literals as text to be read. Without this overload a literal would convert to a
// string `Value`, and the parser would see a string instead of the object written in it.
std::string parse_failure(const char* text) { return parse_failure(from_json(text)); }

// {"not": ... {"input": "a", "truthy": true} ...} with `nots` wrappers.
Value nested_nots(int nots) {
  // The innermost test lies `nots` levels below the top, and the depth limit is counted from
  // there: with 0 wrappers it is the top itself.
  Value v = ValueMap{{"input", "a"}, {"truthy", true}};
  for (int i = 0; i < nots; ++i) v = ValueMap{{"not", std::move(v)}};
  return v;
}

}  // namespace

TEST(GatePredicateParse, RefusalsNameTheFirstProblem) {
  struct Case {
    const char* json;
    const char* detail;
  };
  // An object is recognised by its exact set of keys, so an extra `x` beside a complete `input`
  // and `equals` pair is refused. The message lists the keys found in sorted order, whatever their
  // order in the text, and escapes quotes and line breaks in them.
  const Case cases[] = {
      {"5", "expected an object, got integer"},
      {"null", "expected an object, got null"},
      {"[]", "expected an object, got array"},
      {"{}",
       "unrecognised predicate form with key(s) []; accepted forms are {input, equals}, "
       "{input, truthy}, {not}, {all}, {any}"},
      {R"({"x": 1, "input": "a", "equals": 2})",
       "unrecognised predicate form with key(s) [\"equals\", \"input\", \"x\"]; accepted forms "
       "are {input, equals}, {input, truthy}, {not}, {all}, {any}"},
      {R"({"input": "a"})",
       "unrecognised predicate form with key(s) [\"input\"]; accepted forms are {input, equals}, "
       "{input, truthy}, {not}, {all}, {any}"},
      {R"({"input": "a", "value": 1})",
       "unrecognised predicate form with key(s) [\"input\", \"value\"]; accepted forms are "
       "{input, equals}, {input, truthy}, {not}, {all}, {any}"},
      {R"({"qu\"ote\n": 1})",
       "unrecognised predicate form with key(s) [\"qu\\\"ote\\n\"]; accepted forms are "
       "{input, equals}, {input, truthy}, {not}, {all}, {any}"},
      {R"({"all": []})",
       "'all' over an empty list is refused: a quantifier over nothing answers without "
       "deciding, which is the vacuous pass this gate exists to prevent"},
      {R"({"any": []})",
       "'any' over an empty list is refused: a quantifier over nothing answers without "
       "deciding, which is the vacuous pass this gate exists to prevent"},
      {R"({"all": {}})", "'all' must be an array"},
      {R"({"any": "x"})", "'any' must be an array"},
      {R"({"not": 5})", "expected an object, got integer"},
      {R"({"input": 7, "equals": 1})", "'input' must be a string, got integer"},
      {R"({"input": {}, "truthy": false})", "'input' must be a string, got object"},
      {R"({"input": "a", "truthy": false})",
       "'truthy' must be literal true; express the falsy test as {\"not\": {\"input\": \u2026, "
       "\"truthy\": true}}"},
      {R"({"input": "a", "truthy": 1})",
       "'truthy' must be literal true; express the falsy test as {\"not\": {\"input\": \u2026, "
       "\"truthy\": true}}"},
      // The first failing operand wins; the later one is never looked at.
      {R"({"any": [{"input": "a", "truthy": true}, {"not": []}, {"all": 1}]})",
       "expected an object, got array"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_failure(c.json), c.detail) << c.json;

  // JSON has no notation for bytes, so this value is built directly instead of being read from
  // text.
  EXPECT_EQ(parse_failure(Value::bytes("x")), "expected an object, got bytes");
  auto rendered = workflow::GatePredicate::parse(from_json("5")).error().message();
  // The word "got" appears twice because the whole detail fills the slot for the value found in
  // the general `InvalidInput` message.
  EXPECT_EQ(rendered,
            "invalid input 'when': expected a gate predicate in the closed `when` grammar, got "
            "expected an object, got integer");
}

TEST(GatePredicateParse, NestingLimitIsThirtyTwoLevelsBelowTheTop) {
  // The top counts as depth 0, so 32 wrappers put the innermost test at depth 32, the last one
  // allowed, and 33 go one past it.
  EXPECT_TRUE(workflow::GatePredicate::parse(nested_nots(32)).has_value());
  EXPECT_EQ(parse_failure(nested_nots(33)), "predicate nests deeper than the limit of 32");
  // The depth is checked before the value: even a non-object fails on depth first.
  auto deep = workflow::GatePredicate::parse(Value(5), 33);
  // The second argument of `parse` is the depth at which the value is taken to sit. Were the value
  // looked at first, the number 5 would give "expected an object" instead.
  EXPECT_EQ(deep.error().get_if<workflow::node_errors::InvalidInput>()->got,
            "predicate nests deeper than the limit of 32");
  // Nesting through all/any counts the same way.
  Value v = ValueMap{{"input", "a"}, {"truthy", true}};
  // Each turn adds both an object and an array but counts as one level, because depth counts
  // predicates and not JSON containers.
  for (int i = 0; i < 33; ++i) v = ValueMap{{"all", Array{std::move(v)}}};
  EXPECT_EQ(parse_failure(v), "predicate nests deeper than the limit of 32");
  // A very deep value is refused at once, without walking it.
  EXPECT_EQ(parse_failure(nested_nots(1000)), "predicate nests deeper than the limit of 32");
}

TEST(GatePredicateValueForm, RoundTripsAndKeepsItsShape) {
  const char* forms[] = {
      R"({"input": "ready", "truthy": true})",
      R"({"equals": null, "input": "a"})",
      R"({"equals": {"k": [1, 2.5, "x"]}, "input": "a"})",
      R"({"not": {"input": "a", "truthy": true}})",
      R"({"all": [{"input": "a", "truthy": true}, {"any": [{"equals": 1, "input": "b"}]}]})",
  };
  for (const char* text : forms) {
    workflow::GatePredicate p = parsed_predicate(text);
    Value form = p.to_value();
    // The written form must equal the value that was read, not merely mean the same. The nested
    // case shows that combinators are kept as they stand, without being simplified or flattened.
    EXPECT_EQ(form, from_json(text)) << text;
    auto again = workflow::GatePredicate::parse(form);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, p);
  }
  Value truthy = workflow::GatePredicate::truthy("ready").to_value();
  ASSERT_TRUE(truthy.is_object());
  const auto& entries = truthy.as_object().entries();
  ASSERT_EQ(entries.size(), 2u);
  // Entries are in key order, so `input` comes before `truthy`.
  EXPECT_EQ(entries[0].first, "input");
  EXPECT_EQ(entries[1].first, "truthy");
  EXPECT_EQ(entries[1].second, Value(true));
}

TEST(GatePredicateEvaluate, EqualsIsVariantStrictAndReportsAbsentInputs) {
  workflow::GatePredicate p = parsed_predicate(R"({"input": "a", "equals": 1})");
  EXPECT_EQ(p.evaluate(ValueMap{{"a", 1}}), workflow::GateVerdict::open());
  // The integer 1 and the floating point 1.0 are different kinds of value, so they are not equal
  // here even though C++ would compare them as equal.
  EXPECT_EQ(p.evaluate(ValueMap{{"a", 1.0}}), workflow::GateVerdict::closed());
  workflow::GateVerdict absent = p.evaluate(ValueMap{{"b", 1}});
  // A missing input gives no answer and names the missing key. Reporting closed would make it look
  // like a real mismatch.
  EXPECT_EQ(absent, workflow::GateVerdict::undetermined(workflow::GateUndeterminedReason::input_absent("a")));
  // The verdict shares the predicate's key text rather than copying it.
  EXPECT_TRUE(absent.reason().key.shares_with(p.input()));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  workflow::GatePredicate is_nan = workflow::GatePredicate::equals("a", nan);
  // NaN is not equal to itself, so a gate that compares with NaN stays closed even when its input
  // is NaN.
  EXPECT_EQ(is_nan.evaluate(ValueMap{{"a", nan}}), workflow::GateVerdict::closed());
  // A null that is present can be compared, and null equals null. It is the absence of the key,
  // not a null value, that leaves a verdict undetermined.
  EXPECT_EQ(parsed_predicate(R"({"input": "a", "equals": null})").evaluate(ValueMap{{"a", Value()}}),
            workflow::GateVerdict::open());
}

TEST(GatePredicateEvaluate, Truthiness) {
  struct Case {
    Value value;
    bool truthy;
  };
  // Null, false, zero and anything empty are falsy; the rest is truthy. Content is not
  // interpreted: the string "false" is not empty, and an array holding one null has one element.
  // Negative zero equals zero and is falsy, while NaN does not and is truthy. The single zero byte
  // is given with its length, since a plain C string would end before it and give an empty value.
  const Case cases[] = {
      {Value(), false},
      {Value(false), false},
      {Value(true), true},
      {Value(0), false},
      {Value(-3), true},
      {Value(0.0), false},
      {Value(-0.0), false},
      {Value(std::numeric_limits<double>::quiet_NaN()), true},
      {Value(""), false},
      {Value("false"), true},
      {Value::bytes(""), false},
      {Value::bytes(std::string_view("\0", 1)), true},
      {Value(Array{}), false},
      {Value(Array{Value()}), true},
      {Value(ValueMap{}), false},
      {Value(ValueMap{{"k", Value()}}), true},
  };
  workflow::GatePredicate p = workflow::GatePredicate::truthy("x");
  for (const Case& c : cases) {
    EXPECT_EQ(p.evaluate(ValueMap{{"x", c.value}}),
              c.truthy ? workflow::GateVerdict::open() : workflow::GateVerdict::closed())
        << c.value.debug();
  }
  // An absent key is not treated as falsy, although a null value under the same key would be.
  EXPECT_EQ(p.evaluate(ValueMap{}).kind(), workflow::GateVerdict::Kind::Undetermined);
}

TEST(GatePredicateEvaluate, CombinatorsNeverTurnUndeterminedIntoADecision) {
  // The names `gone` and `other` are left out on purpose, so that operands using them cannot be
  // decided.
  const ValueMap inputs{{"yes", true}, {"no", false}};
  struct Case {
    const char* json;
    workflow::GateVerdict verdict;
  };
  const workflow::GateVerdict missing = workflow::GateVerdict::undetermined(workflow::GateUndeterminedReason::input_absent("gone"));
  // An undetermined operand outweighs a decided one. Ordinary logic would close `all` at the first
  // false operand and open `any` at the first true one, but here the remaining operands are still
  // examined, so a missing input is reported wherever it stands in the list.
  const Case cases[] = {
      {R"({"not": {"input": "yes", "truthy": true}})", workflow::GateVerdict::closed()},
      {R"({"not": {"input": "no", "truthy": true}})", workflow::GateVerdict::open()},
      {R"({"not": {"input": "gone", "truthy": true}})", missing},
      {R"({"all": [{"input": "yes", "truthy": true}, {"input": "yes", "truthy": true}]})",
       workflow::GateVerdict::open()},
      {R"({"all": [{"input": "yes", "truthy": true}, {"input": "no", "truthy": true}]})",
       workflow::GateVerdict::closed()},
      // A decided answer does not hide a later absent input.
      {R"({"all": [{"input": "no", "truthy": true}, {"input": "gone", "truthy": true}]})", missing},
      {R"({"any": [{"input": "yes", "truthy": true}, {"input": "gone", "truthy": true}]})", missing},
      {R"({"any": [{"input": "no", "truthy": true}, {"input": "no", "truthy": true}]})",
       workflow::GateVerdict::closed()},
      {R"({"any": [{"input": "no", "truthy": true}, {"input": "yes", "truthy": true}]})",
       workflow::GateVerdict::open()},
      // Of two undetermined operands the first in list order is reported.
      {R"({"any": [{"input": "gone", "truthy": true}, {"input": "other", "truthy": true}]})",
       missing},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed_predicate(c.json).evaluate(inputs), c.verdict) << c.json;

  // Empty quantifiers cannot be parsed, but a hand-built one still has no answer.
  EXPECT_EQ(workflow::GatePredicate::all({}).evaluate(inputs),
            workflow::GateVerdict::undetermined(workflow::GateUndeterminedReason::malformed_predicate(
                "'all' over an empty list has no truth value")));
  // In ordinary logic `any` over nothing is false and `all` over nothing is true. Here both are
  // undetermined, with a reason that blames the predicate and not an input.
  EXPECT_EQ(workflow::GatePredicate::any({}).evaluate(inputs),
            workflow::GateVerdict::undetermined(workflow::GateUndeterminedReason::malformed_predicate(
                "'any' over an empty list has no truth value")));
}

TEST(GateNode, CreationReadsWhenAndGatesOnItsOwnInputs) {
  workflow::NodeRegistry registry;
  ASSERT_TRUE(registry.register_factory(nodes::make_gate_node_factory()).has_value());
  // `has_type` returns a pointer to the metadata rather than a yes or no, so it must be checked
  // for null before use.
  const workflow::NodeMetadata* meta = registry.has_type("GateNode");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->category, "control_flow");
  EXPECT_EQ(meta->description, "Gates the path it sits on, based on a predicate over its own inputs");
  EXPECT_EQ(meta->version, "0.1.0");
  EXPECT_EQ(meta->author, "Verided Authors");
  EXPECT_EQ(meta->tags, (std::vector<std::string>{"control_flow", "gate", "routing"}));
  // The gate declares no ports, yet the cases below decide on an input named `ready`: the names it
  // reads come from its predicate.
  EXPECT_TRUE(meta->inputs.empty());
  EXPECT_TRUE(meta->outputs.empty());

  // "when" is a gate's one setting: a misspelt one is refused rather than leave the gate open.
  auto misspelt = registry.create("GateNode", ValueMap{{"whn", from_json(R"({"input": "ready", "truthy": true})")}});
  ASSERT_FALSE(misspelt.has_value());
  EXPECT_EQ(misspelt.error().message(),
            "unknown parameter(s) for node 'GateNode': [\"whn\"] (declared: [\"when\"]) (did you mean \"when\"?)");

  // A null `when` is accepted and means that there is no predicate. The verdict is then inert
  // whatever the inputs are, which keeps an unconfigured gate distinct from one that was tested
  // and found open.
  auto inert = registry.create("GateNode", ValueMap{{"when", Value()}});
  ASSERT_TRUE(inert.has_value());
  EXPECT_EQ((*inert)->type_name(), "GateNode");
  EXPECT_TRUE((*inert)->input_params().empty());
  EXPECT_TRUE((*inert)->output_params().empty());
  EXPECT_EQ((*inert)->gate(ValueMap{}), workflow::GateVerdict::inert());
  EXPECT_EQ((*inert)->gate(ValueMap{{"ready", false}}), workflow::GateVerdict::inert());

  auto gate = registry.create(
      "GateNode", ValueMap{{"when", from_json(R"({"input": "ready", "truthy": true})")}});
  ASSERT_TRUE(gate.has_value());
  EXPECT_EQ((*gate)->gate(ValueMap{{"ready", false}}), workflow::GateVerdict::closed());
  EXPECT_EQ((*gate)->gate(ValueMap{{"ready", true}}), workflow::GateVerdict::open());
  // The node passes on the predicate's undetermined verdict and does not turn it into closed.
  EXPECT_EQ((*gate)->gate(ValueMap{}),
            workflow::GateVerdict::undetermined(workflow::GateUndeterminedReason::input_absent("ready")));

  // A bad predicate is the creation error, unchanged.
  auto bad = registry.create("GateNode", ValueMap{{"when", from_json(R"({"all": []})")}});
  ASSERT_FALSE(bad.has_value());
  const auto* invalid = bad.error().get_if<workflow::node_errors::InvalidInput>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->name, "when");
  // The expected text comes from parsing the same predicate directly, so the node has to hand on
  // the parser's error without rewording or wrapping it.
  EXPECT_EQ(invalid->got, parse_failure(R"({"all": []})"));
  // "When" is not "when": keys compare by exact bytes, and the near miss is refused, never an open gate.
  auto capital = registry.create("GateNode", ValueMap{{"When", Value(5)}});
  ASSERT_FALSE(capital.has_value());
  // The wrong case still earns a suggestion, so the search for similar names is more lenient than
  // the comparison that refuses the key.
  EXPECT_NE(capital.error().message().find("(did you mean \"when\"?)"), std::string::npos);
}

TEST(GateNode, ExecutionPassesItsInputsThrough) {
  auto factory = nodes::make_gate_node_factory();
  // Goes to the factory directly, so this test does not depend on the registry.
  auto node = factory->create(ValueMap{{"when", from_json(R"({"input": "ok", "truthy": true})")}});
  ASSERT_TRUE(node.has_value());
  const ValueMap inputs{{"ok", true}, {"payload", Array{1, "two", ValueMap{{"k", 3.5}}}}};
  // `execute` returns an asynchronous task; `run_task` runs it to its end and hands back the
  // result, so the checks below see a finished value.
  workflow::NodeResult out = async::testing::run_task((*node)->execute(inputs, workflow::ExecutionContext{"run", "gate"}));
  ASSERT_TRUE(out.has_value());
  // The output is the complete input map. `ok`, which the predicate reads, is not removed, and the
  // nested payload keeps its mixed value types.
  EXPECT_EQ(*out, inputs);
}
