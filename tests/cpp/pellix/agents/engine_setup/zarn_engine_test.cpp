// The set-up of the governed task engine: the engine compiled from an organisation through
// the installed compiler (a fake governance engine here), its default configuration, and the
// budget total converted from dollars when an engine is handed in.
#include "pellix/agents/engine_setup/zarn_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace verided::pellix::agents {
namespace {

class ApprovingEngine final : public ::verided::governance::GovernanceEngine {
 public:
  explicit ApprovingEngine(std::string org_id)
      : GovernanceEngine(std::make_shared<const ::verided::governance::CompiledOrganisation>(
            ::verided::governance::CompiledOrganisation{std::move(org_id)})) {}
  Result<::verided::governance::Verdict, ::verided::governance::GovernanceError> verify_action(std::string_view, std::string_view,
                                                                         const std::map<std::string, double>&,
                                                                         std::optional<double>,
                                                                         std::optional<std::string_view>) override {
    return ::verided::governance::Verdict{::verided::governance::GradientZone::AutoApproved, "ok"};
  }
};

// Installs a compiler for the test's scope and removes it afterwards.
class CompilerGuard {
 public:
  explicit CompilerGuard(::verided::governance::EngineCompiler compiler) {
    ::verided::governance::install_engine_compiler(std::move(compiler));
  }
  ~CompilerGuard() { ::verided::governance::install_engine_compiler(nullptr); }
  CompilerGuard(const CompilerGuard&) = delete;
  CompilerGuard& operator=(const CompilerGuard&) = delete;
};

TEST(ZarnEngineSetUp, AnEngineFromAnOrganisationHasTheDefaults) {
  std::vector<std::string> compiled;
  CompilerGuard guard([&](const ::verided::governance::OrgDefinition& org)
                          -> Result<std::shared_ptr<::verided::governance::GovernanceEngine>, ::verided::governance::GovernanceError> {
    compiled.push_back(org.org_id);
    return std::make_shared<ApprovingEngine>(org.org_id);
  });
  const auto engine = ZarnEngine::create(::verided::governance::OrgDefinition{"acme", "Acme"});
  ASSERT_TRUE(engine) << engine.error().to_string();
  EXPECT_EQ(compiled, std::vector<std::string>{"acme"});
  EXPECT_EQ(engine->config().model, "");
  EXPECT_EQ(engine->config().budget_usd, 0.0);
  EXPECT_EQ(engine->config().max_agents, 50u);
  EXPECT_TRUE(engine->config().auto_hold_on_governance);
  EXPECT_EQ(engine->governance()->organisation()->org_id, "acme");
  EXPECT_EQ(engine->budget()->total_allocated(), 0u);
  EXPECT_EQ(engine->budget()->total_consumed(), 0u);
  EXPECT_TRUE(engine->budget()->events().empty());
  EXPECT_EQ(engine->budget_remaining_pct(), 0.0);
  EXPECT_EQ(engine->active_tasks(), 0u);
}

TEST(ZarnEngineSetUp, AnOrganisationThatDoesNotCompileGivesNoEngine) {
  struct Case {
    const char* name;
    bool install_failing_compiler;
    std::string text;
  };
  const Case cases[] = {
      {"compiler refuses", true, "governance engine creation failed: unknown department 'd9'"},
      {"no compiler installed", false, "governance engine creation failed: no governance engine compiler is installed"},
  };
  for (const auto& c : cases) {
    std::optional<CompilerGuard> guard;
    if (c.install_failing_compiler) {
      guard.emplace([](const ::verided::governance::OrgDefinition&)
                        -> Result<std::shared_ptr<::verided::governance::GovernanceEngine>, ::verided::governance::GovernanceError> {
        return unexpected(::verided::governance::GovernanceError{"unknown department 'd9'"});
      });
    }
    const auto engine = ZarnEngine::create(::verided::governance::OrgDefinition{"acme", "Acme"});
    ASSERT_FALSE(engine) << c.name;
    EXPECT_EQ(engine.error().kind(), executor::OrchestrationError::Kind::EnvelopeAdapterError) << c.name;
    EXPECT_EQ(engine.error().text(), c.text) << c.name;
    EXPECT_EQ(engine.error().to_string(), "envelope adapter error: " + c.text) << c.name;
  }
}

TEST(ZarnEngineSetUp, AHandedInEngineKeepsTheConfigurationAndConvertsTheBudget) {
  struct Case {
    double budget_usd;
    std::uint64_t total;
    double remaining_pct;
  };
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
    EXPECT_TRUE(std::isnan(c.budget_usd) ? std::isnan(engine.config().budget_usd)
                                         : engine.config().budget_usd == c.budget_usd);
    EXPECT_EQ(engine.governance(), governance);
    EXPECT_EQ(engine.active_tasks(), 0u);
  }
  // Spending lowers the remaining share; copies share the account.
  const ZarnEngine engine = ZarnEngine::with_engine(governance, OrchZarnEngineConfig{"", 10.0, 50, true});
  const ZarnEngine copy = engine;
  ASSERT_TRUE(copy.budget()->record_consumption("financial", 2.5));
  EXPECT_EQ(engine.budget_remaining_pct(), 75.0);
}

}  // namespace
}  // namespace verided::pellix::agents
