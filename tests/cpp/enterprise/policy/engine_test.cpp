/*
 * Checks how policies are judged and how the engine stores them. evaluate_policy turns one policy
 * and one request into a PolicyDecision by running its rules and applying the policy's
 * combination, and PolicyEngine adds keyed storage, version history and evaluate_all on top. Most
 * tests build their input with with_rules and judge it against alice(), so the expected results
 * rest on her role and tier. Denial reasons, error texts and log events are compared literally,
 * which makes a wording change in the engine a test failure. Each DiagCapture is created before
 * the calls whose events it is asked about.
 */
#include "enterprise/policy/engine.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/event_capture.hpp"

namespace verided::enterprise::policy {
namespace {

using core::Value;
using Kind = PolicyDecision::Kind;

// The tables below depend on these exact values: the role is "editor", tier is the integer 1
// rather than a float, and the request is to write "doc". She has no region attribute, which the
// rule for a missing attribute relies on.
EvaluationContext alice() {
  return EvaluationContext::make(
      EvaluationUser::make("alice").with_role("editor").with_attribute("tier", Value(1)), "doc", "write");
}

// Policy::make supplies the version, so a policy built here is "1.0" until a caller chains
// with_version. The version tests count on that for the first entry in the history.
Policy with_rules(std::string id, PolicyCombination combination, std::vector<PolicyRule> rules) {
  Policy p = Policy::make(std::move(id), "name");
  p.combination = combination;
  p.rules = std::move(rules);
  return p;
}

// Constant expressions read nothing from the request, so with these two rules a result depends
// only on how the combination counts passes and failures.
const PolicyRule kPass = CustomRule{"true"};
const PolicyRule kFail = CustomRule{"false"};

TEST(PolicyRecordTest, DefaultsAndJsonForm) {
  Policy p = Policy::make("p1", "Policy one");
  EXPECT_EQ(p.version, "1.0");
  EXPECT_FALSE(p.description);
  EXPECT_TRUE(p.rules.empty());
  EXPECT_EQ(p.combination, PolicyCombination::AllMustPass);
  // Both fields have to take the same instant in make. Two separate clock readings could differ
  // and break this equality.
  EXPECT_EQ(p.created_at, p.updated_at);

  // Besides the plain fields, the text carries an unknown key "extra", a null description and a
  // first rule whose "type" comes last. The reader therefore has to ignore unknown keys, take null
  // as absent and pick the rule kind without relying on key order.
  const std::string doc = R"({"id":"p","version":"2","name":"n","description":null,"combination":"any_must_pass",
    "created_at":"2026-01-02T03:04:05+02:00","updated_at":"2026-01-02T01:04:05Z","extra":[1],
    "rules":[{"role":"r","resource":"*","action":"read","type":"rbac"},
             {"type":"abac","attribute":"tier","value":{"a":[1,2.5]},"resource":"doc"},
             {"type":"custom","expression":"true"}]})";
  auto read = read_policy_json(doc);
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->description);
  EXPECT_EQ(read->combination, PolicyCombination::AnyMustPass);
  // The two texts differ but name one instant: 03:04:05 at +02:00 is 01:04:05 in UTC. Timestamps
  // are thus compared as points in time, with the offset applied.
  EXPECT_EQ(read->created_at, read->updated_at);
  // Stops the test here on a wrong count, because the lines below index into the vector.
  ASSERT_EQ(read->rules.size(), 3u);
  EXPECT_EQ(std::get<RbacRule>(read->rules[0]).action, "read");
  EXPECT_TRUE(std::get<AbacRule>(read->rules[1]).value.is_object());

  // The second text misspells "combination" as "combine"; the unknown key is ignored, so what gets
  // reported is the missing field. The last text lacks nearly every field as well, yet the
  // repeated "id" is reported, so duplicates are caught before absent fields are looked for.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"id":"p","name":"n","rules":[],"combination":"all_must_pass","created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"})",
       "missing field `version`"},
      {R"({"id":"p","version":"1","name":"n","rules":[],"combine":"all_must_pass","created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"})",
       "missing field `combination`"},
      {R"({"id":"p","version":"1","name":"n","rules":[{"type":"rbac","role":"r","resource":"x"}],"combination":"all_must_pass","created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"})",
       "missing field `action`"},
      {R"({"id":"p","version":"1","name":"n","rules":[{"type":"acl"}],"combination":"all_must_pass","created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"})",
       "unknown variant `acl`"},
      {R"({"id":"p","id":"q"})", "duplicate field `id`"},
  };
  for (const auto& [text, message] : refusals) {
    auto r = read_policy_json(text);
    ASSERT_FALSE(r) << text;
    // Only the start of the message is fixed, which leaves the reader free to append detail after
    // it.
    EXPECT_TRUE(r.error().starts_with(message)) << r.error();
  }
}

TEST(PolicyEngineTest, NoDecisions) {
  PolicyEngine engine;
  // An engine without policies neither allows nor denies. It answers with the third kind, and
  // callers have to handle that kind separately.
  PolicyDecision d = engine.evaluate_all(alice());
  ASSERT_EQ(d.kind, Kind::NoDecision);
  EXPECT_EQ(d.no_decision.text(), "no policies configured");
  EXPECT_EQ(d.no_decision.code(), "no_policies_configured");

  testing::DiagCapture capture;
  d = engine.evaluate("x", alice());
  EXPECT_EQ(d.no_decision.text(), "policy not found: x");
  EXPECT_EQ(d.no_decision.code(), "policy_not_found");
  EXPECT_EQ(capture.with_message("policy not found during evaluation").size(), 1u);

  // The allowing policy next to "empty" must not hide it. A policy without rules has evaluated
  // nothing, so the combined answer is NoDecision rather than Allow.
  ASSERT_TRUE(engine.add_policy(with_rules("allows", PolicyCombination::AllMustPass, {kPass})));
  ASSERT_TRUE(engine.add_policy(Policy::make("empty", "n")));
  d = engine.evaluate_all(alice());
  EXPECT_EQ(d.no_decision.text(), "policy has no rules, so it evaluated nothing: empty");
  EXPECT_EQ(d.debug(), "NoDecision(PolicyHasNoRules(\"empty\"))");
  // evaluate_all logs the policy that kept it from allowing, here one without rules, so the event
  // is not limited to real denials.
  EXPECT_EQ(capture.with_message("evaluate_all: not allowed by policy").size(), 1u);
}

TEST(PolicyEngineTest, Combinations) {
  // Rule numbers in reasons start at 0 and name the first failure, so {kPass, kFail, kFail}
  // reports rule 1. A majority means strictly more than half: 1 of 2 and 2 of 4 are denied, 2 of 3
  // is allowed. In the last case user.tier yields the integer 1 instead of a boolean; that rule
  // counts as failed, and kPass still carries any_must_pass.
  const std::tuple<PolicyCombination, std::vector<PolicyRule>, std::string> cases[] = {
      {PolicyCombination::AllMustPass, {kPass, kFail, kFail}, "policy 'p' denied: rule 1 failed (all_must_pass)"},
      {PolicyCombination::AllMustPass, {kPass, kPass}, ""},
      {PolicyCombination::MajorityPass, {kPass, kFail}, "policy 'p' denied: 1/2 rules passed (majority_pass requires >50%)"},
      {PolicyCombination::MajorityPass, {kPass, kPass, kFail, kFail}, "policy 'p' denied: 2/4 rules passed (majority_pass requires >50%)"},
      {PolicyCombination::MajorityPass, {kPass, kPass, kFail}, ""},
      {PolicyCombination::AnyMustPass, {kFail, kFail}, "policy 'p' denied: no rules passed (any_must_pass)"},
      {PolicyCombination::AnyMustPass, {CustomRule{"user.tier"}, kPass}, ""},
  };
  for (const auto& [combination, rules, reason] : cases) {
    const PolicyDecision d = evaluate_policy(with_rules("p", combination, rules), alice());
    // An empty expected reason stands for Allow, so the table needs no separate column for the
    // kind. Every denial must therefore carry a text.
    EXPECT_EQ(d.kind, reason.empty() ? Kind::Allow : Kind::Deny) << reason;
    EXPECT_EQ(d.reason, reason);
  }
}

TEST(PolicyEngineTest, RuleKinds) {
  // Each rule is the sole rule of an all_must_pass policy, so the decision equals the rule's own
  // result. "*" matches anything only when it is the whole field: "do*" does not match "doc". An
  // attribute rule tells the integer 1 from the float 1.0, whereas the expression language treats
  // 1 == 1.0 as true.
  const std::pair<PolicyRule, bool> cases[] = {
      {RbacRule{"editor", "*", "*"}, true},
      {RbacRule{"viewer", "*", "*"}, false},
      {RbacRule{"editor", "doc", "write"}, true},
      {RbacRule{"editor", "do*", "write"}, false},
      {AbacRule{"tier", Value(1), "*"}, true},
      {AbacRule{"tier", Value(1.0), "*"}, false},
      {AbacRule{"tier", Value(1), "other"}, false},
      {AbacRule{"region", Value("eu"), "*"}, false},
  };
  for (const auto& [rule, passes] : cases)
    EXPECT_EQ(evaluate_policy(with_rules("p", PolicyCombination::AllMustPass, {rule}), alice()).is_allowed(), passes);
  // Bob has no roles, and region is set in the environment only. The attribute rule for region
  // still fails below, because such rules look at the user's attributes and do not fall back to
  // the environment.
  auto no_roles = EvaluationContext::make(EvaluationUser::make("bob"), "doc", "write").with_environment("region", Value("eu"));
  EXPECT_FALSE(evaluate_policy(with_rules("p", PolicyCombination::AllMustPass, {RbacRule{"editor", "*", "*"}}), no_roles)
                   .is_allowed());
  EXPECT_FALSE(evaluate_policy(with_rules("p", PolicyCombination::AllMustPass, {AbacRule{"region", Value("eu"), "*"}}),
                               no_roles)
                   .is_allowed());
  testing::DiagCapture capture;
  // "5" parses but yields an integer where a boolean is needed. That is an evaluation error, which
  // counts as a failed rule and is logged once.
  EXPECT_FALSE(evaluate_policy(with_rules("p", PolicyCombination::AnyMustPass, {CustomRule{"5"}}), alice())
                   .is_allowed());
  EXPECT_EQ(capture.with_message("custom expression evaluation failed, treating as deny").size(), 1u);
}

// A custom rule that cannot be decided never passes, a denial it took part in names the
// attribute, and it cannot take away an allow the other rules give without it.
TEST(PolicyEngineTest, UndecidedCustomRulesFailClosed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NOT covers the whole comparison, as in NOT (risk > 10). This is the risky shape: if a missing
  // risk made the comparison false, NOT would turn it into a pass and the rule would let the
  // request through.
  const PolicyRule low_risk = CustomRule{"NOT user.risk > 10"};
  const PolicyRule editor = RbacRule{"editor", "*", "*"};
  const PolicyRule viewer = RbacRule{"viewer", "*", "*"};
  // nullopt leaves the attribute out altogether, which is different from an attribute that holds
  // null.
  const auto alice_with = [](std::optional<Value> risk) {
    EvaluationUser user = EvaluationUser::make("alice").with_role("editor");
    if (risk) user = std::move(user).with_attribute("risk", std::move(*risk));
    return EvaluationContext::make(std::move(user), "doc", "write");
  };
  const std::string missing = "; rule 1 could not be decided: attribute 'user.risk' is missing";
  // With viewer first, rule 0 is the failure that gets named, but the undecided rule 1 is still
  // appended to the reason. Under majority_pass an undecided rule stays in the total and adds no
  // pass: editor alone gives 1 of 2 and a denial, while a second editor gives 2 of 3 and an allow
  // with no reason.
  const std::tuple<PolicyCombination, std::vector<PolicyRule>, std::optional<Value>, std::string> cases[] = {
      {PolicyCombination::AllMustPass, {editor, low_risk}, Value(5), ""},
      {PolicyCombination::AllMustPass, {editor, low_risk}, Value(50), "policy 'p' denied: rule 1 failed (all_must_pass)"},
      {PolicyCombination::AllMustPass, {editor, low_risk}, std::nullopt,
       "policy 'p' denied: rule 1 failed (all_must_pass)" + missing},
      {PolicyCombination::AllMustPass, {editor, low_risk}, Value(nan),
       "policy 'p' denied: rule 1 failed (all_must_pass); rule 1 could not be decided: attribute 'user.risk' is NaN"},
      {PolicyCombination::AllMustPass, {editor, low_risk}, Value("99"),
       "policy 'p' denied: rule 1 failed (all_must_pass); rule 1 could not be decided: attribute 'user.risk' holds a "
       "string, which cannot compare by '>' with an integer"},
      {PolicyCombination::AllMustPass, {viewer, low_risk}, std::nullopt,
       "policy 'p' denied: rule 0 failed (all_must_pass)" + missing},
      {PolicyCombination::AnyMustPass, {viewer, low_risk}, std::nullopt,
       "policy 'p' denied: no rules passed (any_must_pass)" + missing},
      {PolicyCombination::AnyMustPass, {viewer, low_risk}, Value(5), ""},
      {PolicyCombination::AnyMustPass, {editor, low_risk}, std::nullopt, ""},
      {PolicyCombination::MajorityPass, {editor, low_risk}, std::nullopt,
       "policy 'p' denied: 1/2 rules passed (majority_pass requires >50%)" + missing},
      {PolicyCombination::MajorityPass, {editor, low_risk, editor}, std::nullopt, ""},
  };
  testing::DiagCapture capture;
  for (const auto& [combination, rules, risk, reason] : cases) {
    const PolicyDecision d = evaluate_policy(with_rules("p", combination, rules), alice_with(risk));
    EXPECT_EQ(d.kind, reason.empty() ? Kind::Allow : Kind::Deny) << reason;
    EXPECT_EQ(d.reason, reason);
  }
  // Leaving an attribute out is the request's doing, not a broken expression: nothing is logged.
  EXPECT_TRUE(capture.with_message("custom expression evaluation failed, treating as deny").empty());
}

TEST(PolicyEngineTest, AddRefusals) {
  PolicyEngine engine;
  ASSERT_TRUE(engine.add_policy(with_rules("p", PolicyCombination::AllMustPass, {kPass})));
  // This policy is wrong twice, with a taken id and an empty expression. The id is reported, so
  // the duplicate check comes before the expressions are validated.
  auto dup = engine.add_policy(with_rules("p", PolicyCombination::AllMustPass, {CustomRule{""}}));
  EXPECT_EQ(dup.error().message(), "Policy already exists: p");
  // One bad expression refuses the whole policy even though rule 0 is fine, and the count below
  // stays at 1. The error prefix appears twice because the expression's own message is embedded in
  // the policy's.
  auto bad = engine.add_policy(with_rules("q", PolicyCombination::AllMustPass, {kPass, CustomRule{""}}));
  EXPECT_EQ(bad.error().message(),
            "Policy expression error: policy 'q' has invalid expression: Policy expression error: expression must not "
            "be empty");
  EXPECT_EQ(engine.policy_count(), 1u);
  auto json = engine.load_from_json("{\"id\":1}");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().kind(), EnterpriseError::Kind::PolicyDefinition);
  EXPECT_TRUE(json.error().message().starts_with("Policy definition error: invalid JSON: invalid type")) << json.error().message();
}

TEST(PolicyEngineTest, VersionsReloadRollbackRemove) {
  PolicyEngine engine;
  ASSERT_TRUE(engine.add_policy(with_rules("p", PolicyCombination::AllMustPass, {kPass})));
  // Each reload moves the policy in force into the history and puts the new one in its place, so
  // after two reloads 3.0 is current and 1.0 and 2.0 are history.
  ASSERT_TRUE(engine.reload_policy("p", with_rules("p", PolicyCombination::AllMustPass, {kPass}).with_version("2.0")));
  ASSERT_TRUE(engine.reload_policy("p", with_rules("p", PolicyCombination::AllMustPass, {kFail}).with_version("3.0")));
  // Copies the version strings out, so no Policy pointer is held across the later calls that
  // change the engine.
  const auto versions = [&] {
    std::vector<std::string> out;
    for (const Policy* p : engine.policy_versions("p")) out.push_back(p->version);
    return out;
  };
  // The history runs from oldest to newest and leaves out the version in force.
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.0", "2.0"}));
  EXPECT_FALSE(engine.evaluate("p", alice()).is_allowed());
  // Rolling back swaps versions instead of discarding any: 1.0 leaves the history and becomes
  // current, and the replaced 3.0 is appended, which gives 2.0, 3.0.
  ASSERT_TRUE(engine.rollback_policy("p", "1.0"));
  EXPECT_EQ(engine.get_policy("p")->version, "1.0");
  EXPECT_EQ(versions(), (std::vector<std::string>{"2.0", "3.0"}));
  EXPECT_TRUE(engine.evaluate("p", alice()).is_allowed());
  EXPECT_EQ(engine.rollback_policy("p", "9").error().message(), "Policy version not found: policy=p, version=9");
  EXPECT_EQ(engine.reload_policy("p", with_rules("p", PolicyCombination::AllMustPass, {CustomRule{"a &"}})).error().message(),
            "Policy expression error: policy 'p' has invalid expression: Policy expression error: unexpected "
            "character: '&'");

  // The key passed to reload_policy decides the slot, not the id inside the new policy. The entry
  // stays reachable as "p" although the policy it holds now calls itself "q".
  ASSERT_TRUE(engine.reload_policy("p", with_rules("q", PolicyCombination::AllMustPass, {kPass})));
  EXPECT_EQ(engine.get_policy("p")->id, "q");

  ASSERT_TRUE(engine.remove_policy("p"));
  EXPECT_EQ(engine.remove_policy("p").error().message(), "Policy not found: p");
  EXPECT_EQ(engine.rollback_policy("p", "1.0").error().message(), "Policy not found: p");
  EXPECT_EQ(engine.reload_policy("p", Policy::make("p", "n")).error().message(), "Policy not found: p");
  // Removal drops the history along with the policy, so adding "p" again starts with no earlier
  // versions. A policy without rules is accepted here; it only matters once evaluated.
  ASSERT_TRUE(engine.add_policy(Policy::make("p", "n")));
  EXPECT_TRUE(engine.policy_versions("p").empty());
}

TEST(PolicyEngineTest, LogEvents) {
  testing::DiagCapture capture;
  PolicyEngine engine;
  ASSERT_TRUE(engine.add_policy(with_rules("p", PolicyCombination::AllMustPass, {kPass})));
  ASSERT_TRUE(engine.reload_policy("p", with_rules("p", PolicyCombination::AllMustPass, {kPass}).with_version("2")));
  ASSERT_TRUE(engine.rollback_policy("p", "1.0"));
  ASSERT_TRUE(engine.remove_policy("p"));
  // Selecting by the engine's target name keeps events from other sources out, so the four calls
  // above must give exactly four events in call order.
  const auto events = capture.events_for("verided_enterprise::policy::engine");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "policy added");
  EXPECT_EQ(*events[0].field("rule_count"), "1");
  EXPECT_EQ(events[1].message, "policy reloaded");
  EXPECT_EQ(*events[1].field("old_version"), "1.0");
  EXPECT_EQ(*events[1].field("new_version"), "2");
  EXPECT_EQ(events[2].message, "policy rolled back");
  // For a rollback, current_version is the version being replaced, here "2", and not the "1.0"
  // that takes over.
  EXPECT_EQ(*events[2].field("current_version"), "2");
  EXPECT_EQ(events[3].message, "policy removed");
}

TEST(PolicyEngineTest, EvaluateAllStopsAtFirstDenial) {
  PolicyEngine engine;
  ASSERT_TRUE(engine.add_policy(with_rules("a", PolicyCombination::AllMustPass, {kPass})));
  ASSERT_TRUE(engine.add_policy(with_rules("b", PolicyCombination::AllMustPass, {kFail})));
  ASSERT_TRUE(engine.add_policy(with_rules("c", PolicyCombination::AllMustPass, {kFail})));
  // Both "b" and "c" would deny, but only "b" is reported. The ids are added in alphabetical
  // order, so the test does not tell insertion order from id order.
  EXPECT_EQ(engine.evaluate_all(alice()).reason, "policy 'b' denied: rule 0 failed (all_must_pass)");
  ASSERT_TRUE(engine.remove_policy("b"));
  ASSERT_TRUE(engine.remove_policy("c"));
  // With both denying policies gone, "a" alone decides, and evaluate_all allows once every
  // remaining policy does.
  EXPECT_TRUE(engine.evaluate_all(alice()).is_allowed());
  EXPECT_EQ(engine.list_policies().size(), 1u);
  EXPECT_EQ(engine.get_policy("a")->id, "a");
}

}  // namespace
}  // namespace verided::enterprise::policy
