/*
 * Builds a governance engine from a small in-memory organisation and checks lookups, vacancy
 * figures, role listings, build errors and action verdicts. Both tests compile the same five-role
 * structure. The second walks one engine through a fixed order: with no envelope stored an action
 * is blocked, once one is stored at the top role a deploy is held, and a newer version of that
 * envelope makes an earlier snapshot stale.
 */
#include "governance/engine.hpp"

#include <gtest/gtest.h>

namespace verided::governance {
namespace {

RoleConfig person(std::string id, bool vacant = false) {
  RoleConfig r;
  r.id = id;
  r.name = "Name " + id;
  r.is_vacant = vacant;
  return r;
}

// Compiles to D1-R1 cto, D1-R1-D1-R1 lead, D1-R1-R2 dev, D1-R1-R3 gone and D2-R1 coo; gone and coo
// are vacant.
OrgDefinition acme() {
  DepartmentConfig eng{"eng", "Engineering", "cto", {}, {person("cto"), person("dev"), person("gone", true)}, {}};
  DepartmentConfig nested{"plat", "Platform", "lead", {}, {person("lead")}, {}};
  // Has to happen before the return below, which copies eng into the organisation; a later push
  // would change only the local.
  eng.departments.push_back(nested);
  DepartmentConfig ops{"ops", "Operations", "coo", {}, {person("coo", true)}, {}};
  return OrgDefinition{"acme", "Acme", {eng, ops}};
}

TEST(GovernanceEngineBuild, QueriesOverTheCompiledOrganisation) {
  auto engine = GovernanceEngine::build(acme());
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_TRUE((*engine)->get_node("D1-R1-R2"));
  EXPECT_FALSE((*engine)->get_node("d1-r1-r2"));
  const VacancyStatus status = (*engine)->get_vacancy_status();
  EXPECT_EQ(status.total_roles, 5u);
  // Config role ids rather than addresses, in department order. Two vacant roles out of five give
  // the rate of 0.4 below.
  EXPECT_EQ(status.vacant_role_ids, (std::vector<std::string>{"gone", "coo"}));
  EXPECT_DOUBLE_EQ(status.vacancy_rate, 0.4);
  const auto roles = (*engine)->list_roles();
  ASSERT_EQ(roles.size(), 5u);
  EXPECT_EQ(roles[1].address, "D1-R1-D1-R1");
  EXPECT_EQ(roles[1].department, "Engineering");
  EXPECT_EQ(roles.back().department, "Operations");

  OrgDefinition broken = acme();
  // dev already exists in Engineering, so adding it to Operations shows that role ids must be
  // unique across the whole organisation, not just within a department.
  broken.departments[1].roles.push_back(person("dev"));
  EXPECT_EQ(GovernanceEngine::build(broken).error().message(), "duplicate role ID: 'dev'");
  // An organisation without roles still builds, and its rate must be 0.0; a plain 0/0 would give
  // NaN and fail the comparison.
  EXPECT_EQ((*GovernanceEngine::build(OrgDefinition{"e", "E", {}}))->get_vacancy_status().vacancy_rate, 0.0);
}

TEST(GovernanceEngineBuild, VerifiesActionsUnderStoredEnvelopes) {
  auto engine = *GovernanceEngine::build(acme());
  auto refused = engine->evaluate_action("D1-R1-R2", "", {}, nullptr, std::nullopt);
  EXPECT_EQ(refused.error().message(), "action refused: empty");
  auto vacant = engine->evaluate_action("D1-R1-R3", "read", {}, nullptr, std::nullopt);
  EXPECT_EQ(vacant->zone, GradientZone::Blocked);
  EXPECT_EQ(vacant->reason, "action 'read' blocked \u2014 role at address 'D1-R1-R3' is vacant with no acting designation");

  // A role the organisation does not hold, or one without any stored envelope, is blocked.
  auto unknown = engine->evaluate_action("D7-R1", "read", {}, nullptr, std::nullopt);
  EXPECT_EQ(unknown->zone, GradientZone::Blocked);
  EXPECT_EQ(unknown->details.at("failure"), "role_not_found");
  auto open = engine->evaluate_action("D1-R1-R2", "read", {{"transaction_amount", 5}}, nullptr, std::nullopt);
  EXPECT_EQ(open->zone, GradientZone::Blocked);
  EXPECT_EQ(open->details.at("error"), "failed to compute effective envelope");
  EXPECT_EQ(engine->compute_envelope("D1-R1-R2", std::nullopt).error().message,
            "missing ancestor envelope: empty envelope chain \u2014 cannot compute effective envelope");

  RoleEnvelope root;
  root.role_address = *Address::parse("D1-R1");
  // The dimension is optional and has to be filled before the next line reaches through it.
  root.envelope.dimensions.operational = vrix::OperationalConstraints{};
  root.envelope.dimensions.operational->require_approval_for = {"deploy"};
  ASSERT_TRUE(engine->stores().envelopes->put_role_envelope(root));
  auto held = engine->evaluate_action("D1-R1-R2", "deploy", {}, nullptr, std::nullopt);
  EXPECT_EQ(held->zone, GradientZone::Held);
  const auto pending = engine->stores().held_actions->list(true);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(pending->front().action, "deploy");

  auto snapshot = engine->compute_envelope("D1-R1-R2", std::nullopt);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_TRUE(*engine->is_snapshot_current("D1-R1-R2", *snapshot));
  // The rules stay the same; the new version number alone is enough to make the snapshot stale.
  root.version = 2;
  ASSERT_TRUE(engine->stores().envelopes->put_role_envelope(root));
  EXPECT_FALSE(*engine->is_snapshot_current("D1-R1-R2", *snapshot));

  auto verdict = engine->verify_action("D1-R1-R2", "deploy", {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->zone, GradientZone::Held);
}

}  // namespace
}  // namespace verided::governance
