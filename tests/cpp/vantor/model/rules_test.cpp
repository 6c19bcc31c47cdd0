// Validation rules, the tenant inputs of generated nodes and their declarations.
#include <gtest/gtest.h>

#include <cmath>

#include "support/event_capture.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/model/validation.hpp"
#include "vantor/model/value_print.hpp"
#include "vantor/nodes/node_declarations.hpp"
#include "vantor/tenancy/node_inputs.hpp"

namespace verided::vantor {
namespace {

using core::Value;
using core::ValueMap;
using model::FieldDef;
using model::FieldType;
using model::ModelDefinition;
using TK = FieldType::Kind;
using namespace validation;

// Runs the rules of model "M" and hands back the single failure a test expects. The size check is
// an EXPECT because ASSERT needs a function returning void, so an empty result yields a default
// ValidationFailure instead of calling front() on an empty vector.
ValidationFailure only(const ValidationLayer& layer, const ValueMap& record) {
  auto failures = layer.validate("M", record);
  EXPECT_EQ(failures.size(), 1u);
  return failures.empty() ? ValidationFailure{} : failures.front();
}

// Rules for three fields share one layer, yet each record below sets a single field. A field
// missing from the record raises no failure, which is what lets only() see exactly one.
TEST(Validation, FieldRulesAndTheirMessages) {
  ValidationLayer layer;
  layer.add_rule("M", "code", MinLength{2});
  layer.add_rule("M", "score", Range{0, 100});
  layer.add_rule("M", "status", OneOf{{"active", "inactive"}});
  // Null passes MinLength rather than counting as length 0.
  EXPECT_TRUE(layer.validate("M", ValueMap{{"code", Value()}}).empty());
  // Length is counted in bytes: this one character reaches the minimum of 2, where a count of
  // characters would give 1 and fail.
  EXPECT_TRUE(layer.validate("M", ValueMap{{"code", Value("é")}}).empty());  // two bytes

  auto shortish = only(layer, ValueMap{{"code", Value("A")}});
  EXPECT_EQ(shortish.message, "value length 1 is less than minimum 2");
  EXPECT_EQ(shortish.rule, "min_length");
  EXPECT_EQ(shortish.value, "A");
  auto high = only(layer, ValueMap{{"score", Value(150)}});
  EXPECT_EQ(high.message, "value 150 is outside range [0, 100]");
  // The failure value keeps the type of a number, Integer(150), while a string such as A above
  // appears bare.
  EXPECT_EQ(high.value, "Integer(150)");
  // A value of the wrong type is reported as a failure of its own and is neither skipped nor
  // converted, so the string "5" is not read as the number 5.
  EXPECT_EQ(only(layer, ValueMap{{"score", Value("5")}}).message,
            "rule 'range' cannot be evaluated: expected a number, got string");
  // NaN passes the range: it is neither below 0 nor above 100, since both comparisons are false.
  // Rewriting the check as "not inside the range" would turn this into a failure.
  EXPECT_TRUE(layer.validate("M", ValueMap{{"score", Value(std::nan(""))}}).empty());
  EXPECT_EQ(only(layer, ValueMap{{"status", Value("deleted")}}).message,
            "value 'deleted' is not one of: [active, inactive]");
  // Captured values are cut to 100 characters plus "...", so these 150 characters come back as
  // 103.
  const std::string long_text(150, 'x');
  EXPECT_EQ(only(layer, ValueMap{{"status", Value(long_text)}}).value, std::string(100, 'x') + "...");

  // The callback returns a message to fail and nullopt to pass. It joins the MinLength rule
  // already on "code"; "bad" has length 3 and satisfies that rule, so only the custom failure
  // appears.
  layer.add_custom_rule("M", "code", "custom", [](const Value& v) -> std::optional<std::string> {
    return v.as_string().view() == "bad" ? std::optional<std::string>("no bad codes") : std::nullopt;
  });
  auto custom = layer.validate("M", ValueMap{{"code", Value("bad")}});
  ASSERT_EQ(custom.size(), 1u);
  EXPECT_EQ(custom[0].rule, "custom");
  EXPECT_EQ(custom[0].message, "no bad codes");
}

// A star stands for any run of characters between two literals, found in order: "a*c" finds the a
// and then a later c in "xxabyycz". "c*a" fails on "abc" because no a follows the c, although a
// regular expression would accept zero c's there. "^a*c" fails on "abc" too, so the star does not
// act as that wildcard behind the anchor.
TEST(Validation, PatternsAreNotRegularExpressions) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {{"^ab", "abc", true},   {"bc$", "abc", true},      {"a*c", "xxabyycz", true},
                        {"^a*c", "abc", false}, {"", "anything", true},    {"^", "x", true},
                        {"$", "x", true},       {"^$", "", true},          {"^$", "x", false},
                        {"^abc$", "abc", true}, {"b", "abc", true},        {"c*a", "abc", false}};
  // Pattern and text are streamed so that a failing row of the table can be identified.
  for (const auto& c : cases) EXPECT_EQ(pattern_matches(c.pattern, c.text), c.matches) << c.pattern << " " << c.text;
  ValidationLayer layer;
  layer.add_rule("M", "code", Pattern{"^ab"});
  EXPECT_EQ(only(layer, ValueMap{{"code", Value("xab")}}).message, "value 'xab' does not match pattern '^ab'");
}

TEST(Validation, CrossFieldRulesValidatorsAndCounts) {
  ValidationLayer layer;
  layer.add_rule("M", "a", MinLength{1});
  layer.add_rule("M", "b", MaxLength{1});
  // Returns a failure for whatever value it gets and leaves the value as nullopt; the layer fills
  // that in from the record, as the "x" checked below shows.
  layer.add_field_validator("M", "a", [](std::string_view field, const Value&) -> std::optional<ValidationFailure> {
    return ValidationFailure{std::string(field), "checked", "validator says no", std::nullopt};
  });
  layer.add_cross_field_rule("M", {"start", "end", "start must not follow end", CrossFieldOp::Lte});
  // Two field rules, one validator and one cross-field rule were registered, yet the count is 3,
  // so not every kind of registration adds to it.
  EXPECT_EQ(layer.rule_count("M"), 3u);
  EXPECT_TRUE(layer.has_rules("M"));
  EXPECT_FALSE(layer.has_rules("Other"));
  EXPECT_EQ(layer.rule_count("Other"), 0u);

  // A result that tests true means the record failed. Here "x" satisfies MinLength 1, so the two
  // failures are the validator's, listed first, and the cross-field one, since 5 <= 3 is false.
  auto failures = layer.validate_record("M", ValueMap{{"start", Value(5)}, {"end", Value(3)}, {"a", Value("x")}});
  ASSERT_TRUE(failures);
  ASSERT_EQ(failures->size(), 2u);
  EXPECT_EQ((*failures)[0].message, "validator says no");
  EXPECT_EQ((*failures)[0].value, "x");
  EXPECT_EQ((*failures)[1].field, "start vs end");
  EXPECT_EQ((*failures)[1].rule, "cross_field_lte");
  EXPECT_EQ((*failures)[1].message, "start must not follow end");
  EXPECT_EQ((*failures)[1].value, "start <= end (got 5 <= 3)");

  // A string and an integer are not compared; the rule reports that it cannot be evaluated. The
  // string operand is quoted in the value, which tells "5" from 5.
  auto mixed = layer.validate_record("M", ValueMap{{"start", Value("5")}, {"end", Value(3)}});
  ASSERT_TRUE(mixed);
  EXPECT_EQ((*mixed)[0].message,
            "rule 'cross_field_lte' cannot be evaluated: 'start' is string and 'end' is integer, which are not "
            "comparable");
  EXPECT_EQ((*mixed)[0].value, "start <= end (got \"5\" <= 3)");
  // Float and integer do compare, so 1.0 <= 3 passes. The record has no "a", and the validator
  // that rejects whatever it is given stays silent, so it does not run for absent fields.
  EXPECT_FALSE(layer.validate_record("M", ValueMap{{"start", Value(1.0)}, {"end", Value(3)}}));
  // A cross-field rule with one side missing is skipped.
  EXPECT_FALSE(layer.validate_record("M", ValueMap{{"start", Value(1)}}));
}

TEST(Validation, ClassifiedFailuresHideFieldAndValue) {
  FieldDef secret = FieldDef::make("ssn", TK::Text);
  secret.classification = DataClassification::PII;
  FieldDef open = FieldDef::make("nick", TK::Text);
  open.classification = DataClassification::Public;
  FieldDef undeclared = FieldDef::make("age", TK::Integer);  // fail-closed: level 5
  // Entries are matched to the field definitions by name. "ssn" (twice) and "age" are rewritten,
  // giving the 3 below; "nick" is public, and "ssn vs age" is not the name of a declared field, so
  // both stay as they are.
  std::vector<ValidationFailure> failures = {{"ssn", "min_length", "value length 1 is less than minimum 2", "1"},
                                             {"nick", "min_length", "m", "x"},
                                             {"age", "range", "value 150 is outside range [0, 100]", "Integer(150)"},
                                             {"ssn vs age", "cross_field_lt", "m", "v"},
                                             {"ssn", "", "m", std::nullopt}};
  std::size_t rewritten = 0;
  // Rewrites the failures in place and reports through the last argument how many were changed.
  classified_failure_message({secret, open, undeclared}, failures, rewritten);
  EXPECT_EQ(rewritten, 3u);
  EXPECT_EQ(failures[0].field, "<classified>");
  EXPECT_EQ(failures[0].message, "<classified string> failed min_length validation");
  EXPECT_FALSE(failures[0].value);
  EXPECT_EQ(failures[1].field, "nick");
  EXPECT_EQ(failures[2].message, "<classified integer> failed range validation");
  EXPECT_EQ(failures[3].field, "ssn vs age");
  // With an empty rule name the message falls back to "field" and leaves out the type.
  EXPECT_EQ(failures[4].message, "<classified> failed field validation");
  // The number 150 was in both the message and the value of the "age" failure, so its absence from
  // the printed error covers both.
  const std::string shown = VantorError(VantorError::ValidationFailed{failures, rewritten}).to_string();
  EXPECT_EQ(shown.find("150"), std::string::npos);
}

// Shared model for the tenant and declaration tests. The order of the add_field calls matters,
// because later tests compare input names as a list and pick inputs by index.
ModelDefinition orders(bool multi_tenant, FieldType key_type = TK::Integer, std::string key_name = "id") {
  auto m = ModelDefinition::create("Order", "orders").value();
  FieldDef key = FieldDef::make(std::move(key_name), std::move(key_type));
  key.primary_key = true;
  FieldDef name = FieldDef::make("name", TK::Text);
  name.required = true;
  m.add_field(key).add_field(name).add_field(FieldDef::make("total", TK::Float));
  m.add_field(FieldDef::make("meta", TK::Json)).add_field(FieldDef::make("tenant_id", TK::Text));
  // Provenance is nested twice so that the declaration test can check that both layers are
  // unwrapped down to Integer.
  m.add_field(FieldDef::make("note", FieldType::provenance(FieldType::provenance(TK::Integer))));
  m.auto_timestamps().soft_delete(true);
  m.multi_tenant = multi_tenant;
  return m;
}

TEST(TenantInputs, BindingFromReservedKeys) {
  using tenancy::tenant_binding_from_inputs;
  // A tenant id that is not a string gives no binding at all; 42 is not converted to "42".
  EXPECT_EQ(tenant_binding_from_inputs(ValueMap{{"__tenant_id__", Value(42)}}), std::nullopt);
  // Bypass needs a real boolean: the string "true" leaves it false.
  EXPECT_EQ(tenant_binding_from_inputs(ValueMap{{"__tenant_id__", Value("t1")},
                                                {"__tenant_column__", Value("org_id")},
                                                {"__tenant_bypass__", Value("true")}}),
            (tenancy::TenantBinding{"t1", "org_id", false}));
  EXPECT_EQ(tenant_binding_from_inputs(ValueMap{{"__tenant_id__", Value("t1")}, {"__tenant_bypass__", Value(true)}}),
            (tenancy::TenantBinding{"t1", "tenant_id", true}));

  // The capture has to exist before the calls whose events it is to record.
  testing::DiagCapture capture;
  // A column of the wrong type falls back to "tenant_id" silently, whereas a string that is no
  // valid identifier falls back with a warning. The check for no events must therefore come before
  // the invalid strings.
  EXPECT_EQ(tenant_binding_from_inputs(ValueMap{{"__tenant_id__", Value("t1")}, {"__tenant_column__", Value(7)}})->column,
            "tenant_id");
  EXPECT_TRUE(capture.events_for("verided_vantor::tenancy").empty());
  EXPECT_EQ(
      tenant_binding_from_inputs(ValueMap{{"__tenant_id__", Value("t1")}, {"__tenant_column__", Value("org-id")}})->column,
      "tenant_id");
  // The boundary of the length limit: 63 characters are accepted, 64 are rejected.
  EXPECT_EQ(tenant_binding_from_inputs(ValueMap{{"__tenant_id__", Value("t1")},
                                                {"__tenant_column__", Value(std::string(63, 'c'))}})
                ->column,
            std::string(63, 'c'));
  EXPECT_EQ(tenant_binding_from_inputs(ValueMap{{"__tenant_id__", Value("t1")},
                                                {"__tenant_column__", Value(std::string(64, 'c'))}})
                ->column,
            "tenant_id");
  auto warnings = capture.events_for("verided_vantor::tenancy");
  // One warning is for "org-id" and one for the 64-character name. The event carries a fingerprint
  // of the rejected column, and the raw text must not show up in the message.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, observability::Level::Warn);
  EXPECT_EQ(*warnings[0].field("rejected_column"), model::identifier_fingerprint("org-id"));
  EXPECT_EQ(*warnings[0].field("fallback_column"), "tenant_id");
  EXPECT_EQ(warnings[0].message.find("org-id"), std::string::npos);
}

// The integer id 42 yields no binding, so it counts as no tenant and the node is refused just as
// if the input were absent.
TEST(TenantInputs, UnscopedNodesOfMultiTenantModelsAreRefused) {
  auto m = orders(true);
  auto refused = tenancy::node_tenant_scope(m, "List", ValueMap{{"__tenant_id__", Value(42)}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "unscoped node refused: `List` applies no tenant predicate and model Order is multi-tenant; supply "
            "`__tenant_id__` in the WORKFLOW inputs, or declare `allow_unscoped_nodes()` on the model for a deliberate "
            "cross-tenant operation");
  EXPECT_TRUE(tenancy::node_tenant_scope(m, "List", ValueMap{{"__tenant_id__", Value("t1")}}));
  // The opt-out on the model lets the node through without a tenant id; a model that is not
  // multi-tenant needs neither.
  m.allow_unscoped_nodes = true;
  EXPECT_TRUE(tenancy::node_tenant_scope(m, "List", ValueMap{}));
  EXPECT_TRUE(tenancy::node_tenant_scope(orders(false), "Create", ValueMap{}));
}

// Reduces parameters to their names, in order, so one comparison checks presence, order and the
// absence of extras.
std::vector<std::string> names(const std::vector<workflow::ParamDef>& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p.name.str());
  return out;
}

TEST(NodeDeclarations, KeyTypesAndUpsertInputs) {
  using nodes::declare_node;
  using nodes::GeneratedKind;
  using PK = workflow::ParamType::Kind;
  // A text key with another name shows that the key input takes both its name and its type from
  // the model, not from a fixed integer "id".
  auto text_key = orders(false, TK::Text, "order_no");
  auto del = declare_node(text_key, GeneratedKind::Delete);
  EXPECT_EQ(del.type_name, "DeleteOrder");
  EXPECT_EQ(names(del.inputs), (std::vector<std::string>{"order_no", "filter"}));
  EXPECT_EQ(del.inputs[0].type, workflow::ParamType(PK::String));
  EXPECT_EQ(declare_node(orders(false), GeneratedKind::Delete).inputs[0].type, workflow::ParamType(PK::Integer));
  EXPECT_EQ(declare_node(orders(false, TK::Uuid), GeneratedKind::Delete).inputs[0].type, workflow::ParamType(PK::String));
  EXPECT_EQ(declare_node(orders(false), GeneratedKind::Update).inputs[2].type, workflow::ParamType(PK::String));
  auto keyless = ModelDefinition::create("Loose", "loose").value();
  keyless.add_field(FieldDef::make("v", TK::Text));
  // The only field, "v", is Text and would map to String, so the Integer here is the default key
  // type for a model without a primary key.
  EXPECT_EQ(declare_node(keyless, GeneratedKind::Upsert).inputs[0].type, workflow::ParamType(PK::Integer));

  auto upsert = declare_node(orders(false), GeneratedKind::Upsert);
  EXPECT_EQ(upsert.type_name, "UpsertOrder");
  // Inputs follow the declaration order of the fields. The timestamp and soft-delete options set
  // in orders() add none.
  EXPECT_EQ(names(upsert.inputs), (std::vector<std::string>{"id", "name", "total", "meta", "tenant_id", "note"}));
  EXPECT_TRUE(upsert.inputs[1].required);
  EXPECT_EQ(upsert.inputs[2].type, workflow::ParamType(PK::Float));
  EXPECT_EQ(upsert.inputs[3].type, workflow::ParamType(PK::Object));
  EXPECT_EQ(upsert.inputs[5].type, workflow::ParamType(PK::Integer));
  EXPECT_EQ(names(upsert.outputs), (std::vector<std::string>{"record", "created"}));

  // Upsert is left out of this list because its "name" input is required, as checked above.
  for (auto kind : {GeneratedKind::Update, GeneratedKind::Delete, GeneratedKind::List, GeneratedKind::Count,
                    GeneratedKind::BulkUpdate, GeneratedKind::BulkDelete, GeneratedKind::BulkUpsert}) {
    const auto d = declare_node(orders(false), kind);
    const bool items = kind == GeneratedKind::BulkUpdate || kind == GeneratedKind::BulkUpsert;
    // Only "items" of BulkUpdate and BulkUpsert may be required. For BulkDelete the right side is
    // false throughout, so its inputs must all be optional.
    for (const auto& p : d.inputs) EXPECT_EQ(p.required, items && p.name == "items") << d.type_name;
  }
  auto list = declare_node(orders(false), GeneratedKind::List);
  EXPECT_EQ(names(list.outputs), (std::vector<std::string>{"records", "count", "total"}));
  EXPECT_EQ(list.outputs[0].type, workflow::ParamType::array_of(PK::Object));
  // Bulk deletion takes an array of the key's type, here Integer.
  EXPECT_EQ(declare_node(orders(false), GeneratedKind::BulkDelete).inputs[0].type,
            workflow::ParamType::array_of(PK::Integer));
}

}  // namespace
}  // namespace verided::vantor
