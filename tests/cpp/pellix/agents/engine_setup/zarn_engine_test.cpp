// The set-up of the governed task engine: the governance engine compiled from an
// organisation, its default configuration, and the budget total converted from dollars when
// an engine is handed in (a fake governance engine there).
#include "pellix/agents/engine_setup/zarn_engine.hpp"
#include "observability/diag.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace verided::pellix::agents {
namespace {

// Builds engines along the three routes these tests cover: create compiles an OrgDefinition,
// simple parses YAML text first, and with_engine accepts a ready governance engine. The compiling
// routes return a result that carries either the engine or an error, whereas with_engine returns
// the engine itself. ApprovingEngine serves the last test, where its identity shows that the
// engine handed in is the one kept. Budgets go in as dollars through the configuration and are
// read back as microdollars from the account behind budget().
class ApprovingEngine final : public ::verided::governance::GovernanceEngine {
 public:
  explicit ApprovingEngine(std::string org_id)
      : GovernanceEngine(std::make_shared<const ::verided::governance::CompiledOrganisation>(
            ::verided::governance::CompiledOrganisation{std::move(org_id)})) {}
  // The parameters are unnamed because the verdict does not depend on them: each call is approved,
  // with or without the optional values.
  Result<::verided::governance::Verdict, ::verided::governance::GovernanceError> verify_action(std::string_view, std::string_view,
                                                                         const std::map<std::string, double>&,
                                                                         std::optional<double>,
                                                                         std::optional<std::string_view>) override {
    return ::verided::governance::Verdict{::verided::governance::GradientZone::AutoApproved, "ok"};
  }
};

::verided::governance::RoleConfig role(std::string id) {
  ::verided::governance::RoleConfig r;
  // Just id and name are filled in, so role("cto") is named "Name cto" and the other fields keep
  // their defaults.
  r.id = id;
  r.name = "Name " + id;
  return r;
}

TEST(ZarnEngineSetUp, AnEngineFromAnOrganisationHasTheDefaults) {
  ::verided::governance::DepartmentConfig eng{"eng", "Engineering", "cto", {}, {role("cto"), role("dev")}, {}};
  const auto engine = ZarnEngine::create(::verided::governance::OrgDefinition{"acme", "Acme", {eng}});
  ASSERT_TRUE(engine) << engine.error().to_string();
  EXPECT_EQ(engine->config().model, "");
  EXPECT_EQ(engine->config().budget_usd, 0.0);
  // create takes no configuration, so these values can only come from the defaults.
  EXPECT_EQ(engine->config().max_agents, 50u);
  EXPECT_TRUE(engine->config().auto_hold_on_governance);
  EXPECT_EQ(engine->governance()->organisation()->org_id, "acme");
  // The node exists only if a role is placed beneath another role of the first department, as the
  // two R segments show.
  EXPECT_TRUE(engine->governance()->get_node("D1-R1-R2"));
  EXPECT_EQ(engine->budget()->total_allocated(), 0u);
  EXPECT_EQ(engine->budget()->total_consumed(), 0u);
  EXPECT_TRUE(engine->budget()->events().empty());
  // With nothing allocated the remaining share reads 0, not 100, and no division by the zero total
  // shows through.
  EXPECT_EQ(engine->budget_remaining_pct(), 0.0);
  EXPECT_EQ(engine->active_tasks(), 0u);
}

TEST(ZarnEngineSetUp, AnOrganisationThatDoesNotCompileGivesNoEngine) {
  ::verided::governance::DepartmentConfig eng{"eng", "Engineering", "cto", {}, {role("cto"), role("dev")}, {}};
  ::verided::governance::DepartmentConfig ops{"ops", "Operations", "coo", {}, {role("coo"), role("dev")}, {}};
  // Each department is valid alone; "dev" clashes because role ids must be unique across the whole
  // organisation.
  const auto engine = ZarnEngine::create(::verided::governance::OrgDefinition{"acme", "Acme", {eng, ops}});
  ASSERT_FALSE(engine);
  const std::string text = "governance engine creation failed: duplicate role ID: 'dev'";
  EXPECT_EQ(engine.error().kind(), executor::OrchestrationError::Kind::EnvelopeAdapterError);
  EXPECT_EQ(engine.error().text(), text);
  // text() is the bare message, while to_string() puts the prefix for the error's kind in front of
  // it.
  EXPECT_EQ(engine.error().to_string(), "envelope adapter error: " + text);
}

TEST(ZarnEngineSetUp, TheSimplePathCompilesTheOrganisationOfAYamlDocumentAlone) {
  // The text ends inside the roles list, so a further item at the same indent can be appended as
  // another role, and a top-level key such as clearances can follow it as well.
  const std::string org = "org:\n  org_id: acme\n  name: Acme\n  departments:\n    - id: eng\n      name: Eng\n"
                          "      head_role_id: cto\n      roles:\n        - {id: cto, name: CTO}\n";
  const std::string clearances = "clearances:\n  - {role_id: cto, max_clearance: secret}\n";
  // The sink has to be installed before simple runs, since the warning is emitted during that
  // call, and its events are fetched before it is uninstalled.
  auto sink = observability::CaptureSink::install(observability::Level::Warn);
  // An agent limit of 3 and a hold flag of false both differ from the defaults, so ignoring them
  // is visible.
  const OrchZarnEngineConfig config{"m", 5.0, 3, false};
  auto engine = ZarnEngine::simple(org + clearances, &config);
  const auto warned = sink->events_for("pellix_agents::zarn_engine");
  sink->uninstall();
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->governance()->organisation()->org_id, "acme");
  // The dereference opens the lookup's result; the false value inside it means that no clearance
  // is stored for cto, although the document grants one.
  EXPECT_FALSE(*engine->governance()->stores().clearances->get_clearance("cto")) << "clearances are not applied";
  EXPECT_EQ(engine->config().budget_usd, 5.0);
  EXPECT_EQ(engine->config().max_agents, 50u);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("not_applied"), "clearances, max_agents, auto_hold_on_governance");

  auto plain = ZarnEngine::simple(org, nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->config().budget_usd, 0.0);
  EXPECT_EQ(ZarnEngine::simple("", nullptr).error(), "YAML parse error: serialization error: YAML parse error: "
                                                      "missing field `org`");
  // The extra item makes a second cto. The message repeats its opening because simple puts its own
  // prefix before the full to_string() text of the inner error.
  EXPECT_EQ(ZarnEngine::simple(org + "        - {id: cto, name: Again}\n", nullptr).error(),
            "governance engine creation failed: envelope adapter error: governance engine creation failed: duplicate "
            "role ID: 'cto'");
}

TEST(ZarnEngineSetUp, AHandedInEngineKeepsTheConfigurationAndConvertsTheBudget) {
  struct Case {
    double budget_usd;
    std::uint64_t total;
    double remaining_pct;
  };
  // 12.5 dollars become 12,500,000 microdollars. Negative, NaN, infinite and too large amounts
  // give a total of 0 instead of an error, and 1e14 dollars would be 1e20 microdollars, above 2^64
  // (about 1.8e19).
  const Case cases[] = {
      {12.5, 12'500'000, 100.0},
      {0.0000015, 2, 100.0},  // halves round away from zero
      {-1.0, 0, 0.0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0.0},
      {std::numeric_limits<double>::infinity(), 0, 0.0},
      {1e14, 0, 0.0},  // 2^64 microdollars and more
  };
  const auto governance = std::make_shared<ApprovingEngine>("acme");
  for (const auto& c : cases) {
    const ZarnEngine engine = ZarnEngine::with_engine(governance, OrchZarnEngineConfig{"gpt-4o", c.budget_usd, 4, false});
    EXPECT_EQ(engine.budget()->total_allocated(), c.total) << c.budget_usd;
    EXPECT_EQ(engine.budget_remaining_pct(), c.remaining_pct) << c.budget_usd;
    EXPECT_EQ(engine.budget()->total_consumed(), 0u);
    EXPECT_EQ(engine.config().model, "gpt-4o");
    EXPECT_EQ(engine.config().max_agents, 4u);
    EXPECT_FALSE(engine.config().auto_hold_on_governance);
    // NaN never equals itself, so it needs its own test. The configuration keeps the dollar value
    // as given even where the account received 0.
    EXPECT_TRUE(std::isnan(c.budget_usd) ? std::isnan(engine.config().budget_usd)
                                         : engine.config().budget_usd == c.budget_usd);
    // This compares pointers: the engine shares the object handed in and makes no copy of it.
    EXPECT_EQ(engine.governance(), governance);
    EXPECT_EQ(engine.active_tasks(), 0u);
  }
  // Spending lowers the remaining share; copies share the account.
  const ZarnEngine engine = ZarnEngine::with_engine(governance, OrchZarnEngineConfig{"", 10.0, 50, true});
  const ZarnEngine copy = engine;
  ASSERT_TRUE(copy.budget()->record_consumption("financial", 2.5));
  // Of 10 dollars, 2.5 were booked through the copy, which leaves 7.5, or 75 percent, seen through
  // the original.
  EXPECT_EQ(engine.budget_remaining_pct(), 75.0);
}

}  // namespace
}  // namespace verided::pellix::agents
