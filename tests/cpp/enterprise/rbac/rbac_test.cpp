/*
 * Checks role-based access from the smallest part upwards: matching a permission, evaluating a
 * condition, resolving roles in RbacEvaluator, and building roles with the builders and presets.
 * The evaluator gathers permissions given directly to the user and those of the user's roles and
 * their parents, then tests the conditions of a match against the user's attributes overlaid with
 * the request context. A condition that cannot be decided counts as failed. explain has to reach
 * the same answer as check and say which role or condition led to it.
 */
#include "enterprise/rbac/rbac.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "enterprise/rbac/builders.hpp"

namespace verided::enterprise::rbac {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using Op = ConditionOperator;

TEST(RbacPermissionTest, Matching) {
  // A resource ending in ":*" matches whatever begins with the part up to the colon and has at
  // least one more character: "app:x:*" covers "app:x:a:b" but neither "app:x" nor "app:x:".
  // Anywhere else a star is an ordinary character, so "doc*" does not match "docs" and "*:read"
  // matches only itself. A lone "*" matches even an empty string.
  const std::tuple<std::string, std::string, std::string, std::string, bool> cases[] = {
      {"docs", "read", "docs", "read", true},
      {"docs", "read", "docs", "write", false},
      {"docs", "*", "docs", "delete", true},
      {"*", "*", "", "", true},
      {"app:x:*", "*", "app:x:y", "a", true},
      {"app:x:*", "*", "app:x:a:b", "a", true},
      {"app:x:*", "*", "app:x:*", "a", true},
      {"app:x:*", "*", "app:x", "a", false},
      {"app:x:*", "*", "app:x:", "a", false},
      {"app:x:*", "*", "app:xz:y", "a", false},
      {":*", "*", ":a", "a", true},
      {":*", "*", ":", "a", false},
      {"*:read", "*", "docs:read", "a", false},
      {"*:read", "*", "*:read", "a", true},
      {"doc*", "*", "docs", "a", false},
  };
  for (const auto& [resource, action, r, a, expected] : cases)
    EXPECT_EQ(Permission::make(resource, action).matches(r, a), expected) << resource << " vs " << r;
  EXPECT_EQ(Permission::wildcard("docs").action, "*");
  EXPECT_EQ(global_wildcard().resource, "*");
}

TEST(RbacConditionTest, Operators) {
  const ValueMap ctx{{"dept", "engineering"}, {"n", 5}, {"one", 1}, {"tag", "b"}};
  // In needs a list on the condition's side, so a plain "b" fails although tag is "b". StartsWith
  // does not turn the number 5 into text.
  const std::tuple<Condition, bool> cases[] = {
      {{"dept", Op::Equals, Value("engineering")}, true},
      {{"missing", Op::NotEquals, Value("x")}, false},
      {{"dept", Op::NotEquals, Value("ops")}, true},
      {{"tag", Op::In, Value(Array{Value("a"), Value("b")})}, true},
      {{"tag", Op::In, Value("b")}, false},
      {{"dept", Op::StartsWith, Value("eng")}, true},
      {{"n", Op::StartsWith, Value("5")}, false},
      // Integers and floats compare as numbers.
      {{"one", Op::Equals, Value(1.0)}, true},
  };
  for (const auto& [condition, expected] : cases) EXPECT_EQ(condition.evaluate(ctx), expected) << condition.key;
}

// A condition that cannot be decided grants nothing: a missing attribute or one of a kind
// the operator does not compare fails `NotEquals` as it fails `Equals`.
TEST(RbacConditionTest, UndecidableConditionsNeverGrant) {
  // Negative conditions are where failing closed matters most: read as a plain "not equal", a
  // missing or odd value would satisfy them and grant access.
  const Condition not_finance{"department", Op::NotEquals, Value("finance")};
  const Condition not_tier_one{"tier", Op::NotEquals, Value(1)};
  const Condition in_teams{"team", Op::In, Value(Array{Value("a"), Value("b")})};
  // The tuples hold references to the conditions declared above, so those have to outlive the
  // table.
  const std::tuple<const char*, const Condition&, ValueMap, bool> cases[] = {
      {"another department", not_finance, {{"department", "hr"}}, true},
      {"the same department", not_finance, {{"department", "finance"}}, false},
      {"a number for a department", not_finance, {{"department", 42}}, false},
      {"a list for a department", not_finance, {{"department", Value(Array{Value("finance")})}}, false},
      {"no department", not_finance, {}, false},
      {"a null department", not_finance, {{"department", Value()}}, false},
      {"another tier", not_tier_one, {{"tier", 2}}, true},
      {"tier 1 as a float", not_tier_one, {{"tier", 1.0}}, false},
      {"tier 2 as a float", not_tier_one, {{"tier", 2.0}}, true},
      {"a text for a tier", not_tier_one, {{"tier", "1"}}, false},
      {"a NaN tier", not_tier_one, {{"tier", std::nan("")}}, false},
      {"a team listed", in_teams, {{"team", "b"}}, true},
      {"a list for a team", in_teams, {{"team", Value(Array{Value("b")})}}, false},
  };
  // NaN differs from 1 under ordinary floating-point rules and would pass a plain inequality, yet
  // the NaN tier must fail. The float 2.0 passes because it can be compared with the integer 1.
  for (const auto& [name, condition, attributes, expected] : cases) EXPECT_EQ(condition.evaluate(attributes), expected) << name;

  // Through the evaluator: the same decision for the user's attributes and for the context.
  RbacEvaluator evaluator(
      {Role::make("r").with_permission(Permission::make("ledger", "read").with_condition(not_finance))});
  const User hr = User::make("u").with_role("r").with_attribute("department", Value("hr"));
  EXPECT_TRUE(evaluator.check(hr, "ledger", "read"));
  EXPECT_FALSE(evaluator.check(User::make("u").with_role("r").with_attribute("department", Value(42)), "ledger", "read"));
  EXPECT_FALSE(evaluator.check(User::make("u").with_role("r"), "ledger", "read"));
  // The attribute "hr" alone would grant this. The context replaces it with a list, which cannot
  // be compared with a string, and so the check is refused.
  EXPECT_FALSE(evaluator.check_with_context(hr, "ledger", "read", ValueMap{{"department", Value(Array{Value("finance")})}}));
  // The permission did match and only its condition failed, so the explanation names the role and
  // permission instead of leaving the list of failures empty.
  const PermissionExplanation why = evaluator.explain(User::make("u").with_role("r"), "ledger", "read", {});
  EXPECT_FALSE(why.allowed);
  EXPECT_EQ(why.condition_failures, std::vector<std::string>{"role 'r' permission ledger.read matched but conditions failed"});
}

// The condition reads the key "dept", so a user without that attribute fails it unless the context
// supplies one.
Permission docs_read_if(std::string dept) {
  return Permission::make("docs", "read").with_condition({"dept", Op::Equals, Value::from_string(std::move(dept))});
}

TEST(RbacEvaluatorTest, InheritanceAndMissingRoles) {
  // "ghost" is not defined anywhere. An unknown parent adds nothing, and it must not keep "viewer"
  // from being inherited either.
  RbacEvaluator evaluator({Role::make("editor").with_parent("viewer").with_parent("ghost"),
                           Role::make("viewer").with_permission(Permission::make("docs", "read"))});
  const User user = User::make("u").with_role("editor");
  EXPECT_TRUE(evaluator.check(user, "docs", "read"));
  EXPECT_FALSE(evaluator.check(user, "docs", "write"));
  // Without "viewer" the same user gets nothing, which shows that the earlier grant came through
  // the parent and not from "editor" itself.
  RbacEvaluator without_viewer({Role::make("editor").with_parent("viewer")});
  EXPECT_FALSE(without_viewer.check(user, "docs", "read"));
}

TEST(RbacEvaluatorTest, ContextOverridesAttributes) {
  RbacEvaluator evaluator({Role::make("r").with_permission(docs_read_if("eng"))});
  const User eng = User::make("u").with_role("r").with_attribute("dept", Value("eng"));
  EXPECT_TRUE(evaluator.check(eng, "docs", "read"));
  // For a key present in both, the context wins: "ops" replaces "eng" and the condition fails.
  EXPECT_FALSE(evaluator.check_with_context(eng, "docs", "read", ValueMap{{"dept", "ops"}}));
  EXPECT_FALSE(evaluator.check(User::make("u").with_role("r"), "docs", "read"));
}

TEST(RbacEvaluatorTest, HierarchyCheck) {
  // Building the evaluator accepts a cycle, and check still has to come to an end on it. The cycle
  // is reported only by validate_hierarchy, which is a separate call.
  RbacEvaluator cycle({Role::make("A").with_parent("B"), Role::make("B").with_parent("A")});
  EXPECT_FALSE(cycle.check(User::make("u").with_role("A"), "x", "y"));
  auto bad = cycle.validate_hierarchy();
  ASSERT_FALSE(bad);
  // Either role is a correct answer, since which one is named depends on where the walk begins.
  EXPECT_TRUE(bad.error().message() == "Circular role inheritance: cycle detected involving role 'A'" ||
              bad.error().message() == "Circular role inheritance: cycle detected involving role 'B'")
      << bad.error().message();
  RbacEvaluator self({Role::make("S").with_parent("S")});
  EXPECT_EQ(self.validate_hierarchy().error().message(), "Circular role inheritance: cycle detected involving role 'S'");
  // D is reached through both B and C, and E lists D twice. Meeting a role again is fine unless it
  // is still on the current path; a check that merely marked roles as seen would report a cycle
  // here.
  RbacEvaluator diamond({Role::make("A").with_parent("B").with_parent("C"), Role::make("B").with_parent("D"),
                         Role::make("C").with_parent("D"), Role::make("D"), Role::make("E").with_parent("D").with_parent("D")});
  EXPECT_TRUE(diamond.validate_hierarchy());
}

TEST(RbacEvaluatorTest, ExplainFollowsTheCheck) {
  RbacEvaluator evaluator({Role::make("viewer").with_permission(Permission::make("docs", "read"))});
  // The user has no dept, so the direct permission matches but fails its condition. That failure
  // does not end the search: the role's unconditional permission still allows the request.
  const User direct_fails = User::make("u").with_role("viewer").with_direct_permission(docs_read_if("x"));
  PermissionExplanation e = evaluator.explain(direct_fails, "docs", "read", {});
  EXPECT_TRUE(e.allowed);
  EXPECT_EQ(e.role_source, "viewer");
  EXPECT_EQ(e.matching_permission->resource, "docs");
  // The direct permission did fail, but failures are listed only when the request ends up denied.
  EXPECT_TRUE(e.condition_failures.empty());

  RbacEvaluator both_fail({Role::make("viewer").with_permission(docs_read_if("y"))});
  e = both_fail.explain(direct_fails, "docs", "read", {});
  EXPECT_FALSE(e.allowed);
  EXPECT_FALSE(e.matching_permission);
  // The order is part of the expectation: direct permissions come first, then those from roles.
  EXPECT_EQ(e.condition_failures,
            (std::vector<std::string>{"direct permission docs.read matched but conditions failed",
                                      "role 'viewer' permission docs.read matched but conditions failed"}));

  // The first role met shadows the second's permission of the same resource and action.
  RbacEvaluator shadowed({Role::make("first").with_permission(docs_read_if("y")),
                          Role::make("second").with_permission(Permission::make("docs", "read"))});
  const User user = User::make("u").with_role("first").with_role("second");
  // "second" would allow this without any condition, but "first" holds the same resource and
  // action and takes precedence. Its failed condition decides, so the order of roles can change
  // the outcome.
  EXPECT_FALSE(shadowed.check(user, "docs", "read"));
  e = shadowed.explain(user, "docs", "read", {});
  EXPECT_FALSE(e.allowed);
  // The hidden permission gets its own entry, so the reader can see why a role that seems to allow
  // the request had no effect.
  EXPECT_EQ(e.condition_failures,
            (std::vector<std::string>{"role 'first' permission docs.read matched but conditions failed",
                                      "role 'second' permission docs.read is shadowed by role 'first'"}));
}

TEST(RbacBuilderTest, BuildersAndPresets) {
  // Names "admin" twice and repeats one permission inside the second block, to show how repeated
  // entries are resolved.
  RbacPolicy policy = RbacPolicyBuilder()
                          .role("admin")
                          .permission("docs", "read")
                          .done()
                          .role("admin")
                          .description("second")
                          .permission("docs", "read")
                          .permission("docs", "read")
                          .wildcard_permission("logs")
                          .inherits("base")
                          .done()
                          .build();
  // Each role block gives its own entry here, even under the same name. "base" is only named as a
  // parent and is not defined as a role.
  ASSERT_EQ(policy.roles().size(), 2u);
  // Looking up by name yields a single role, and the later block's description wins. docs.read
  // counts once, so with the wildcard on logs there are two permissions.
  const Role* admin = policy.shared_evaluator()->role("admin");
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->description, "second");
  EXPECT_EQ(admin->permissions.size(), 2u);
  EXPECT_EQ(admin->inherits, std::vector<std::string>{"base"});

  // The resource "x" is arbitrary, so these checks show that the preset roles are not tied to
  // particular resources; they differ in the actions they allow.
  RbacEvaluator rw = RbacPolicy::read_write_readonly().evaluator();
  EXPECT_TRUE(rw.check(User::make("v").with_role("viewer"), "x", "read"));
  EXPECT_FALSE(rw.check(User::make("v").with_role("viewer"), "x", "write"));
  EXPECT_TRUE(rw.check(User::make("w").with_role("user"), "x", "read"));
  EXPECT_TRUE(rw.check(User::make("w").with_role("user"), "x", "write"));
  EXPECT_TRUE(rw.check(User::make("a").with_role("admin"), "x", "delete"));
  EXPECT_EQ(RbacPolicy::admin_all().roles().front().description, "Full administrative access");
}

TEST(RbacBuilderTest, ApplicationRoles) {
  // The id becomes part of the role name after a colon, so it is restricted to a small set of
  // characters. The space in "my app" is refused, while the dash, underscore and digit in
  // "my-app_2" pass.
  EXPECT_EQ(app_admin_role("").error(), "app_id must not be empty");
  EXPECT_EQ(app_admin_role("my app").error(),
            "app_id \"my app\" contains invalid characters; only alphanumeric, dashes, and underscores are allowed");
  auto admin = app_admin_role("my-app_2");
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->name, "app_admin:my-app_2");
  EXPECT_EQ(admin->description, "Full access to application my-app_2");

  auto operator_role = app_operator_role("my-app");
  ASSERT_TRUE(operator_role);
  EXPECT_EQ(operator_role->description, "Invoke and list access to application my-app agents");
  RbacEvaluator evaluator({*operator_role, *app_admin_role("my-app")});
  const User op = User::make("o").with_role("app_operator:my-app");
  EXPECT_TRUE(evaluator.check_app_permission(op, "my-app", "app:my-app:agents", "invoke"));
  // The resource still belongs to my-app, but the app named in the call is "other", for which the
  // user holds no role. The app argument therefore matters independently of the resource.
  EXPECT_FALSE(evaluator.check_app_permission(op, "other", "app:my-app:agents", "invoke"));
  EXPECT_FALSE(evaluator.check_app_permission(op, "my-app", "app:my-app:agents", "delete"));
  const User admin_user = User::make("a").with_role("app_admin:my-app");
  // The plain check denies what check_app_permission allows on the next line. Application roles
  // have to be tested through the app-aware call, since check alone does not give an app admin
  // this access.
  EXPECT_FALSE(evaluator.check(admin_user, "app:my-app:agents", "delete"));
  EXPECT_TRUE(evaluator.check_app_permission(admin_user, "my-app", "app:my-app:agents", "delete"));
}

}  // namespace
}  // namespace verided::enterprise::rbac
