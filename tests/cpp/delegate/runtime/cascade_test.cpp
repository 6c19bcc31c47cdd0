/*
 * Checks what a delegate may pass on to a child, and how a refused knowledge access is reported.
 * cascade_child applies its checks in a fixed order: tenant equality, then scope containment, then
 * envelope tightening. Several cases break two rules at once to show that the earlier one is
 * reported. The access test runs the same inputs through can_access and check_zarn_access, and
 * expects a denial to arrive as an error carrying the step and reason of the decision.
 */
#include "delegate/runtime/cascade.hpp"

#include <gtest/gtest.h>

namespace verided::delegate::runtime {
namespace {

using vrix::constraints::ConstraintEnvelope;

// An empty ceiling means no limit and an empty operation list means operations are left open, so
// both are wider than any named value.
vrix::DelegationScope scope(std::vector<std::string> operations, std::optional<std::uint64_t> ceiling,
                            std::string domain = "billing") {
  return {std::move(domain), std::move(operations), ceiling};
}

// The cumulative limit is the same in each envelope, so two of them differ only in the limit per
// transaction.
ConstraintEnvelope with_financial(std::uint64_t max_transaction_cents) {
  ConstraintEnvelope e;
  vrix::FinancialConstraints f;
  f.max_transaction_cents = max_transaction_cents;
  f.max_cumulative_cents = 1000;
  e.dimensions.financial = f;
  return e;
}

TenantScopedCascade cascade(TenantScope tenant) {
  return TenantScopedCascade(std::move(tenant), nullptr);
}

TEST(TenantScopedCascade, TenantBoundaryComesFirst) {
  const auto parent = scope({"read", "write"}, std::nullopt);
  const auto child = scope({"read"}, 100);
  // The child scope is narrower than the parent's and both sides get this same envelope, so only
  // the tenants can cause a refusal in the table below.
  const auto env = with_financial(100);
  struct Case {
    TenantScope cascade_tenant;
    TenantScope child_tenant;
    std::string message;  // empty: accepted
  };
  // Tenants must match exactly, including case. Global is no wildcard in either direction: a
  // global child under tenant a is refused, and so is a tenant child under a global parent. The
  // last case shows that a quote inside a tenant name is escaped in the message.
  const std::vector<Case> cases{
      {TenantScope::tenant("a"), TenantScope::tenant("a"), ""},
      {TenantScope::global(), TenantScope::global(), ""},
      {TenantScope::tenant("a"), TenantScope::tenant("b"),
       R"(tenant isolation violated: parent tenant Some("a") != child tenant Some("b"))"},
      {TenantScope::tenant("a"), TenantScope::tenant("A"),
       R"(tenant isolation violated: parent tenant Some("a") != child tenant Some("A"))"},
      {TenantScope::tenant("a"), TenantScope::global(),
       R"(tenant isolation violated: parent tenant Some("a") != child tenant None)"},
      {TenantScope::global(), TenantScope::tenant("t\"1"),
       R"(tenant isolation violated: parent tenant None != child tenant Some("t\"1"))"},
  };
  for (const Case& c : cases) {
    auto r = cascade(c.cascade_tenant).cascade_child(parent, child, env, env, c.child_tenant);
    EXPECT_EQ(r.has_value(), c.message.empty()) << c.message;
    if (!r) EXPECT_EQ(r.error().message(), c.message);
  }
  // A cross-tenant edge is reported as such even when its scope widens too.
  auto both = cascade(TenantScope::tenant("a")).cascade_child(child, parent, env, env, TenantScope::tenant("b"));
  ASSERT_FALSE(both.has_value());
  // Parent and child scopes were swapped in this call, so the child adds "write" and drops the
  // ceiling of 100. The tenant fault still has to win.
  EXPECT_TRUE(std::holds_alternative<DelegateTrustError::TenantIsolation>(both.error().detail));
}

TEST(TenantScopedCascade, ScopeContainmentThenEnvelopeTightening) {
  const auto c = cascade(TenantScope::tenant("a"));
  const auto t = TenantScope::tenant("a");
  const auto env = with_financial(100);
  EXPECT_TRUE(c.cascade_child(scope({"read", "write"}, std::nullopt), scope({"read"}, 100), env, env, t).has_value());
  // A parent that leaves its operations open holds every list: naming some narrows it.
  EXPECT_TRUE(c.cascade_child(scope({}, std::nullopt), scope({"read"}, std::nullopt), env, env, t).has_value());
  // Open operations under an open parent widen nothing, and a ceiling of 100 narrows a parent that
  // has none.
  EXPECT_TRUE(c.cascade_child(scope({}, std::nullopt), scope({}, 100), env, env, t).has_value());
  struct Case {
    vrix::DelegationScope parent;
    vrix::DelegationScope child;
  };
  // Each pair widens in its own way: an added operation with the ceiling dropped, the ceiling
  // dropped alone, the ceiling raised from 100 to 101, the operations left open, and a domain that
  // differs only in case.
  const std::vector<Case> widening{
      {scope({"read"}, 100), scope({"read", "write"}, std::nullopt)},
      {scope({"read"}, 100), scope({"read"}, std::nullopt)},
      {scope({"read"}, 100), scope({"read"}, 101)},
      {scope({"read"}, 100), scope({}, 100)},  // no operations named: left open
      {scope({"read"}, std::nullopt), scope({"read"}, std::nullopt, "Billing")},
  };
  for (const Case& w : widening) {
    // The envelope widens too, from 100 to 500 cents, yet the message must name the scope, which
    // shows that the scope is checked first.
    auto r = c.cascade_child(w.parent, w.child, with_financial(100), with_financial(500), t);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              "cascade widening: child scope is not a subset of parent (domain=" + w.child.domain + ")");
  }
  // With equal scopes the same 100 to 500 widening now reaches the envelope check.
  auto wider_envelope = c.cascade_child(scope({"read"}, 100), scope({"read"}, 100), with_financial(100),
                                        with_financial(500), t);
  ASSERT_FALSE(wider_envelope.has_value());
  EXPECT_TRUE(wider_envelope.error().message().starts_with("monotonic tightening violated: financial widening: "))
      << wider_envelope.error().message();
}

TEST(CheckZarnAccess, ADenialIsAnErrorNeverADecision) {
  governance::RoleConfig cto;
  cto.id = "cto";
  cto.name = "cto";
  governance::DepartmentConfig eng{"eng", "Engineering", "cto", {}, {cto}, {}};
  const auto org = *governance::compile_org(governance::OrgDefinition{"acme", "Acme", {eng}});
  // Nobody has a clearance here, so the outcome turns on the item's classification: Secret is
  // denied and Public is allowed.
  governance::ClearanceLookup none = [](std::string_view) -> std::optional<governance::RoleClearance> {
    return std::nullopt;
  };
  governance::KnowledgeItem item;
  item.id = "k1";
  item.owner_address = *governance::Address::parse("D1-R1");
  item.org_id = "acme";
  item.classification = governance::ClassificationLevel::Secret;
  const governance::AccessInputs inputs{"cto", item, governance::TrustPostureLevel::Delegated, org, none, {}, {}};
  // The expected step and reason come from the decision itself, so the message check does not
  // depend on which step refuses.
  const governance::AccessDecision expected = governance::can_access(inputs);
  ASSERT_FALSE(expected.allowed);
  auto denied = check_zarn_access(inputs);
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message(),
            "ZARN access denied at step " + std::to_string(expected.step_reached) + ": " + expected.reason);

  // The same inputs object is used again after this change, so the test relies on it referring to
  // item and not holding a copy.
  item.classification = governance::ClassificationLevel::Public;
  auto allowed = check_zarn_access(inputs);
  ASSERT_TRUE(allowed.has_value());
  EXPECT_TRUE(allowed->allowed);
}

}  // namespace
}  // namespace verided::delegate::runtime
