/*
 * Checks the warnings raised for envelopes that are unconstrained, degenerate or
 * self-contradictory, and the text that summarises an envelope or explains a role's chain. The
 * first test starts from an empty envelope and adds faulty limits to the same object, so later
 * expectations depend on the earlier assignments. The second explains one role before and after an
 * envelope is stored for its ancestor.
 */
#include "governance/envelope_health.hpp"

#include <gtest/gtest.h>

namespace verided::governance {
namespace {

std::vector<std::string> messages(const std::vector<EnvelopeWarning>& w) {
  std::vector<std::string> out;
  for (const auto& x : w) out.push_back(x.message);
  return out;
}

TEST(EnvelopeHealth, WarningsByDimension) {
  vrix::constraints::ConstraintEnvelope e;
  e.subject.id = "agent-7";
  // Five unset dimensions give one combined warning, not one each.
  EXPECT_EQ(messages(validate_envelope_health(e)),
            std::vector<std::string>{"all 5 dimensions are None (fully unconstrained)"});
  ASSERT_EQ(check_passthrough_envelope(e).size(), 1u);
  EXPECT_NE(check_passthrough_envelope(e)[0].message.find("'agent-7'"), std::string::npos);
  // An unset dimension is not a zero limit, so the degenerate check stays silent until a dimension
  // is present with a bad value.
  EXPECT_TRUE(check_degenerate_envelope(e).empty());

  e.dimensions.financial = vrix::FinancialConstraints{};
  e.dimensions.financial->spending_allowed = true;
  // The ceiling comes first and the approval threshold second: approval from 500 cents cannot
  // apply when nothing above 100 is allowed.
  e.dimensions.financial->transaction_value = vrix::TransactionValueConstraint{100, 500};
  e.dimensions.operational = vrix::OperationalConstraints{};
  e.dimensions.operational->max_concurrent_operations = 4;
  e.dimensions.temporal = vrix::TemporalConstraints{};
  // One second under the 3600 that make an hour, just as 4 concurrent operations sit one under the
  // limit of 5.
  e.dimensions.temporal->max_duration_seconds = 3599;
  e.dimensions.data_access = vrix::DataAccessConstraints{};
  e.dimensions.data_access->denied_data_sources = {"../secret"};
  // Comparing the whole vector fixes the order of the warnings as well as their wording:
  // financial, operational, temporal, then data access.
  EXPECT_EQ(messages(validate_envelope_health(e)),
            (std::vector<std::string>{
                "zero financial limit: max_transaction_cents = 0 (blocks all spending)",
                "zero financial limit: max_cumulative_cents = 0 (blocks all spending)",
                "inconsistent transaction_value DoA facet: approval_threshold_cents = 500 exceeds max_cents = 100 "
                "(approval band can never fire below the ceiling)",
                "degenerate operational limit: max_concurrent = 4 (< 5)",
                "degenerate temporal window: max_duration = 3599s (< 1 hour)",
                "empty allowed data sources with 1 denied sources",
                "unreachable denied_data_sources entry \"../secret\": its match key contains a '..' path segment, which "
                "no declared data source may, so this prohibition can never fire"}));
  // A nonzero 19 cents replaces the zero-transaction warning with the budget one, still at index
  // 0, although max_cumulative_cents remains 0.
  e.dimensions.financial->max_transaction_cents = 19;
  EXPECT_EQ(check_degenerate_envelope(e)[0].message, "budget $0.19, cannot afford a single LLM call");
  EXPECT_EQ(envelope_summary(e),
            "financial: max_tx=$0.19, spending=yes; operational: 0 allowed, 0 denied; temporal: 0 blackout(s); "
            "data_access: configured; communication: BLOCKED (null)");

  // Being Blocked does not exempt an action: ksp_create, the one Blocked entry, is named in the
  // second of the two warnings.
  const auto dereliction = check_gradient_dereliction(
      {{"clearance_change", GradientZone::AutoApproved}, {"emergency_bypass", GradientZone::Flagged},
       {"ksp_create", GradientZone::Blocked}},
      {"clearance_change", "emergency_bypass", "ksp_create"});
  ASSERT_EQ(dereliction.size(), 2u);
  EXPECT_NE(dereliction[1].message.find("'ksp_create'"), std::string::npos);
}

TEST(EnvelopeExplanation, WalksTheChain) {
  RoleConfig cto{"cto", "CTO", {}, false, false, {}, false, {}, false};
  RoleConfig dev{"dev", "Dev", {}, false, false, {}, false, {}, false};
  DepartmentConfig eng{"eng", "Eng", "cto", {}, {cto, dev}, {}};
  const CompiledOrg org = *compile_org(OrgDefinition{"acme", "Acme", {eng}});
  MemoryEnvelopeStore store;
  auto text = explain_envelope("D1-R1-R2", org, store);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("  [R] Dev D1-R1-R2 (no envelope)"), std::string::npos) << *text;
  EXPECT_TRUE(text->ends_with("Effective Envelope: NONE (no envelopes in chain)"));

  RoleEnvelope root;
  root.role_address = *Address::parse("D1-R1");
  root.version = 3;
  // The envelope goes to the ancestor while the text is still requested for D1-R1-R2, so its
  // appearance shows that the chain is walked. Its unset financial dimension prints as BLOCKED
  // (null).
  ASSERT_TRUE(store.put_role_envelope(root));
  text = explain_envelope("D1-R1-R2", org, store);
  EXPECT_NE(text->find("[R] CTO D1-R1 (version 3)\n  Constraints: financial: BLOCKED (null)"), std::string::npos) << *text;
  EXPECT_NE(text->find("Effective Envelope:\n  Constraints: "), std::string::npos);
  // R9 parses but names no role here, which gives an error and not a text without envelopes.
  EXPECT_EQ(explain_envelope("D1-R1-R9", org, store).error().message(), "role not found: 'D1-R1-R9'");
}

}  // namespace
}  // namespace verided::governance
