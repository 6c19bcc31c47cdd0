// ABACPermissionEvaluatorNode: the policy list read from data, the strategy from
// configuration, the deny answers for a malformed list and the refusals of bad inputs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "nodes/enterprise/enterprise_nodes.hpp"
#include "support/event_capture.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::enterprise {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// Builds one condition object with the three keys the node reads. The operator is plain text
// rather than an enumerator, so a test can also pass a spelling the parser must reject, such as
// "Greter-Than".
Value condition(std::string_view attribute, std::string_view op, Value value) {
  return Value(ValueMap{{"attribute", attribute}, {"operator", op}, {"value", std::move(value)}});
}

// Gives a request holding the four required inputs and leaves out the optional environment. The
// subject has only "dept" and the action is "read", so a policy matches when its action is "read"
// or "*" and its conditions hold for that subject. Tests vary a request by inserting over one of
// these keys, which replaces the value set here.
ValueMap request(Array policies) {
  return {{"subject", ValueMap{{"dept", "eng"}}},
          {"resource", ValueMap{{"classification", "internal"}}},
          {"action", "read"},
          {"policies", Value(std::move(policies))}};
}

class AbacNodeTest : public ::testing::Test {
 protected:
  // Creates a new node for each call because the strategy belongs to the node's configuration, not
  // to its inputs. A failed run is recorded with its error text and yields an empty map, since
  // EXPECT_TRUE does not end the test. A denied request is still a successful run, so deny answers
  // come through here too.
  ValueMap ok(ValueMap inputs, ValueMap config = {}) const {
    auto node = make_node(*factory_, std::move(config));
    auto out = run(*node, std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  std::unique_ptr<workflow::NodeFactory> factory_ = abac_permission_evaluator_factory();
};

// Pins the published metadata word for word, including the order of the inputs, because the checks
// below address them by index.
TEST_F(AbacNodeTest, Metadata) {
  const workflow::NodeMetadata& m = factory_->metadata();
  EXPECT_EQ(m.type_name, "ABACPermissionEvaluatorNode");
  EXPECT_EQ(m.description, "Attribute-based access control evaluation with 16 operators");
  EXPECT_EQ(m.category, "admin");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"admin", "abac", "authorization", "security", "attribute"}));
  // ASSERT rather than EXPECT: the indexing that follows, up to inputs[4], would read past the end
  // of a shorter list.
  ASSERT_EQ(m.inputs.size(), 5u);
  EXPECT_EQ(m.inputs[4].name, "policies");
  EXPECT_FALSE(m.inputs[3].required);
  // The factory's metadata carries no description for the first input, while the created node's
  // own parameter list does. The check on input_params() below covers that other side.
  EXPECT_FALSE(m.inputs[0].description);
  ASSERT_EQ(m.outputs.size(), 4u);
  auto node = make_node(*factory_);
  EXPECT_EQ(node->input_params()[0].description, "Subject attributes (e.g., department, role, clearance)");
}

TEST_F(AbacNodeTest, DecidesWithConditions) {
  // Both parts of the policy fit the request: the action is "read", and the subject's "dept" is
  // "eng", which equals the condition's value.
  Array policies{Value(ValueMap{{"id", "eng-read"},
                                {"effect", "allow"},
                                {"action", "read"},
                                {"subject_conditions", Array{condition("dept", "equals", Value("eng"))}}})};
  ::verided::testing::DiagCapture capture;
  // The capture has to exist before this run, otherwise the completion event counted at the end of
  // the test would be missed.
  ValueMap out = ok(request(policies));
  EXPECT_EQ(out.find("allowed")->as_bool(), true);
  EXPECT_EQ(out.find("effect")->as_string().view(), "Allow");
  EXPECT_EQ(out.find("matched_policy")->as_string().view(), "eng-read");
  // The policy wrote its effect as "allow", but the answer and the reason use the canonical
  // "Allow".
  EXPECT_EQ(out.find("reason")->as_string().view(), "policy 'eng-read' matched with effect Allow");
  EXPECT_EQ(capture.with_message("ABAC permission evaluation completed").size(), 1u);
}

TEST_F(AbacNodeTest, EffectSpellingAndStrategy) {
  // All three policies apply to any action, so only the order and the strategy choose between
  // them. "shout" proves that the effect is read without regard to case, and "quiet" has no effect
  // at all, which must not make the list malformed.
  Array policies{Value(ValueMap{{"id", "shout"}, {"effect", "ALLOW"}, {"action", "*"}}),
                 Value(ValueMap{{"id", "quiet"}, {"action", "*"}}),
                 Value(ValueMap{{"id", "ok"}, {"effect", "Allow"}, {"action", "*"}})};
  // No strategy is configured here, and the first applicable policy decides: "shout" wins although
  // "quiet", which counts as a deny, follows it.
  ValueMap out = ok(request(policies));
  EXPECT_EQ(out.find("allowed")->as_bool(), true);
  EXPECT_EQ(out.find("matched_policy")->as_string().view(), "shout");
  // The second policy names no effect and is therefore a deny. Taken in list order "ok" would
  // decide; under deny_override the later "no" must win, so the result shows both the default
  // effect and the strategy at work.
  Array allow_then_deny{Value(ValueMap{{"id", "ok"}, {"effect", "allow"}, {"action", "*"}}),
                        Value(ValueMap{{"id", "no"}, {"action", "read"}})};
  EXPECT_EQ(ok(request(allow_then_deny), {{"strategy", "deny_override"}}).find("matched_policy")->as_string().view(),
            "no");
  // The strategy name is accepted in upper case, and in the next check with a hyphen in place of
  // the underscore. Were either spelling ignored in favour of the default strategy, "ok" would be
  // the match.
  EXPECT_EQ(ok(request(allow_then_deny), {{"strategy", "DENY_OVERRIDE"}}).find("matched_policy")->as_string().view(),
            "no");
  EXPECT_EQ(ok(request(allow_then_deny), {{"strategy", "Deny-Override"}}).find("matched_policy")->as_string().view(),
            "no");
}

// A deny policy on an attribute the request leaves out (or sends as text) denies under
// deny_override instead of being passed over in favour of the catch-all allow.
TEST_F(AbacNodeTest, DenyOverrideDeniesOnAnAttributeItCannotTest) {
  Array policies{Value(ValueMap{{"id", "risky"},
                                {"effect", "deny"},
                                {"action", "read"},
                                {"subject_conditions", Array{condition("risk", "greater_than", Value(10))}}}),
                 Value(ValueMap{{"id", "all"}, {"effect", "allow"}, {"action", "*"}})};
  // Each case gives the request's risk, then the expected decision, policy and reason. With 3 the
  // test 3 > 10 is false, so the deny does not apply and "all" allows; with 30 it applies. A
  // missing risk and the text "99" cannot be compared, and both deny under "risky", each with its
  // own reason. The text is not converted to a number.
  const std::tuple<std::optional<Value>, bool, std::string, std::string> cases[] = {
      {Value(3), true, "all", "allowed: no deny policies matched"},
      {Value(30), false, "risky", "deny override: policy 'risky' denied access"},
      {std::nullopt, false, "risky",
       "deny override: policy 'risky' could not be decided and denies access: subject attribute 'risk' is missing"},
      {Value("99"), false, "risky",
       "deny override: policy 'risky' could not be decided and denies access: subject attribute 'risk' holds a "
       "string, which greater_than cannot compare with an integer"},
  };
  for (const auto& [risk, allowed, matched, reason] : cases) {
    ValueMap inputs = request(policies);
    ValueMap subject{{"dept", "eng"}};
    // With no risk in the case the key is left out altogether, rather than set to null, so the
    // evaluator meets an attribute that is really missing.
    if (risk) subject.insert("risk", *risk);
    // Replaces the subject that request() supplied; "dept" is given again so that risk is the sole
    // difference.
    inputs.insert("subject", Value(std::move(subject)));
    ValueMap out = ok(inputs, {{"strategy", "deny_override"}});
    EXPECT_EQ(out.find("allowed")->as_bool(), allowed) << reason;
    EXPECT_EQ(out.find("effect")->as_string().view(), allowed ? "Allow" : "Deny");
    EXPECT_EQ(out.find("matched_policy")->as_string().view(), matched);
    EXPECT_EQ(out.find("reason")->as_string().view(), reason);
  }
}

// An environment of another kind is refused (RefusesMissingOrWrongKindInputs), never read as
// an empty one.
TEST_F(AbacNodeTest, EmptyListDeniesByDefault) {
  ValueMap out = ok(request({}));
  EXPECT_EQ(out.find("allowed")->as_bool(), false);
  EXPECT_EQ(out.find("effect")->as_string().view(), "Deny");
  EXPECT_EQ(out.find("reason")->as_string().view(), "no applicable ABAC policy found, denied by default");
  // With no deciding policy the key is absent, not null or empty, so callers have to test for its
  // presence.
  EXPECT_FALSE(out.contains("matched_policy"));
}

// A policy that cannot be parsed does not fail the run. The node answers Deny and hands the parse
// error over as the reason, which is why these cases go through ok() and not through error_of().
TEST_F(AbacNodeTest, MalformedPoliciesDenyWithTheReason) {
  // Every list holds a single policy with one defect, so the reason can only come from that
  // defect. The policies "p" with a bad condition name neither action nor effect, which is allowed
  // once conditions are present; "bare" has neither action nor conditions and is rejected.
  const std::pair<Array, std::string> cases[] = {
      {{Value(ValueMap{{"effect", "allow"}, {"action", "*"}})},
       "invalid input 'policies[].id': expected String, got missing or non-string"},
      {{Value(3)}, "invalid input 'policies[]': expected an object, got an integer (value not shown)"},
      {{Value(ValueMap{{"id", "bare"}, {"effect", "allow"}})},
       "invalid input 'policies[bare]': expected at least one of 'action', 'subject_conditions', "
       "'resource_conditions' or 'environment_conditions'; a deliberate catch-all is spelled \"action\": \"*\", "
       "got a policy with no action and no conditions"},
      {{Value(ValueMap{{"id", "p"}, {"subject_conditions", Array{condition("dept", "Greter-Than", Value("x"))}}})},
       "invalid input 'condition.operator': expected one of \"equals\", \"eq\", \"==\", \"not_equals\", \"ne\", "
       "\"!=\", \"contains\", \"not_contains\", \"starts_with\", \"ends_with\", \"greater_than\", \"gt\", \">\", "
       "\"greater_than_or_equal\", \"gte\", \">=\", \"less_than\", \"lt\", \"<\", \"less_than_or_equal\", \"lte\", "
       "\"<=\", \"in\", \"in_list\", \"not_in\", \"not_in_list\", \"regex\", \"regex_match\", \"between\", "
       "\"is_null\", \"is_not_null\", got \"Greter-Than\" (did you mean \"greater_than\"?)"},
      {{Value(ValueMap{{"id", "p"}, {"effect", "alow"}, {"action", "*"}})},
       "invalid input 'policies[].effect': expected one of \"allow\", \"deny\", got \"alow\" (did you mean "
       "\"allow\"?)"},
      {{Value(ValueMap{{"id", "p"}, {"subject_conditions", Array{Value(ValueMap{{"attribute", "a"}})}}})},
       "invalid input 'condition.operator': expected valid operator string, got None"},
      {{Value(ValueMap{{"id", "p"}, {"subject_conditions", Array{Value(ValueMap{{"operator", "equals"}})}}})},
       "invalid input 'condition.attribute': expected String, got missing"},
  };
  // The capture is created inside the loop, so the count of one parse warning belongs to the
  // current case and not to the earlier ones.
  for (const auto& [policies, reason] : cases) {
    ::verided::testing::DiagCapture capture;
    ValueMap out = ok(request(policies));
    EXPECT_EQ(out.find("allowed")->as_bool(), false);
    EXPECT_EQ(out.find("effect")->as_string().view(), "Deny");
    EXPECT_EQ(out.find("reason")->as_string().view(), reason);
    EXPECT_FALSE(out.contains("matched_policy"));
    EXPECT_EQ(capture.with_message("failed to parse ABAC policy, skipping").size(), 1u);
  }
}

TEST_F(AbacNodeTest, RefusesMissingOrWrongKindInputs) {
  auto node = make_node(*factory_);
  // Pairs each input with the kind named in its error message. The integer 7 used below is wrong
  // for all five.
  const std::pair<const char*, const char*> kinds[] = {
      {"subject", "an object"}, {"resource", "an object"}, {"action", "a string"}, {"policies", "an array"},
      {"environment", "an object"}};
  for (const auto& [name, kind] : kinds) {
    // Starts from a complete request with an empty policy list, so that the input changed below is
    // the only thing wrong with it.
    ValueMap inputs = request({});
    inputs.insert(name, Value(7));
    auto out = run(*node, inputs);
    ASSERT_FALSE(out) << name;
    EXPECT_EQ(out.error().message(),
              fmt::format("invalid input '{}': expected {}, got an integer (value not shown)", name, kind));
    // The environment may be left out, so the missing-input half does not apply to it; a value of
    // the wrong kind was still refused above.
    if (std::string_view(name) == "environment") continue;
    // The same node serves every case, before and after refusals, so a refused run must not affect
    // the next one.
    inputs.erase(name);
    out = run(*node, inputs);
    ASSERT_FALSE(out) << name;
    EXPECT_EQ(out.error().message(), std::string("missing required input: ") + name);
  }
}

}  // namespace
}  // namespace verided::nodes::enterprise
