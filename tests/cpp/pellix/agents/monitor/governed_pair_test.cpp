// A plan monitor whose orchestration client is gated by a governance interceptor over an
// engine and a role address: every planning call is judged under that role before it
// leaves, and a refusal stops the run before any node executes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "governance/engine.hpp"
#include "monitor_fixtures.hpp"
#include "pellix/agents/agent_engine/governance_interceptor.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using core::json::Json;

// Answers every verdict with one zone and keeps the (role, action) pairs it judged.
class ZoneEngine final : public ::verided::governance::GovernanceEngine {
 public:
  explicit ZoneEngine(::verided::governance::GradientZone zone)
      : GovernanceEngine(std::make_shared<const ::verided::governance::CompiledOrganisation>(
            ::verided::governance::CompiledOrganisation{"org"})),
        zone_(zone) {}

  Result<::verided::governance::Verdict, ::verided::governance::GovernanceError> verify_action(
      std::string_view role, std::string_view action, const std::map<std::string, double>&, std::optional<double>,
      std::optional<std::string_view>) override {
    std::lock_guard lock(mu_);
    judged_.push_back(std::string(role) + " " + std::string(action));
    return ::verided::governance::Verdict{zone_, "set by the test"};
  }
  std::vector<std::string> judged() const {
    std::lock_guard lock(mu_);
    return judged_;
  }

 private:
  ::verided::governance::GradientZone zone_;
  mutable std::mutex mu_;
  std::vector<std::string> judged_;
};

struct PairCase {
  const char* name;
  ::verided::governance::GradientZone zone;
  std::string role;
  std::optional<std::string> refusal;  // none: the run completes
};

TEST(GovernedPair, EveryPlanningCallIsJudgedUnderTheRoleAndARefusalStopsTheRun) {
  using Zone = ::verided::governance::GradientZone;
  const std::vector<PairCase> cases = {
      {"allowed", Zone::AutoApproved, "D1-R1", std::nullopt},
      {"flagged proceeds", Zone::Flagged, "D1-R1-T1-R1", std::nullopt},
      {"held refuses", Zone::Held, "D1-R1", "set by the test"},
      {"blocked refuses", Zone::Blocked, "D1-R1", "set by the test"},
      // The engine judges whatever role it is given; the breaker then needs an address.
      {"an empty role fails closed at the breaker", Zone::AutoApproved, "",
       "circuit breaker holding (fail-closed) \u2014 subject address '' is unparseable (address must contain at "
       "least one segment) \u2014 failing closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_shared<ZoneEngine>(c.zone);
    monitor_testing::ScriptedLlm llm({monitor_testing::decomposition({"a"}), monitor_testing::composition()});
    llm.client.interceptor = std::make_shared<const GovernanceInterceptor>(engine, c.role);
    const PlanMonitor monitor(llm.client);
    monitor_testing::ScriptedExecutor executor({monitor_testing::output(Json(1))});
    auto result = run_task(monitor.run("ship it", {}, executor.executor()));

    const auto judged = engine->judged();
    ASSERT_FALSE(judged.empty());
    for (const auto& j : judged) EXPECT_EQ(j.substr(0, c.role.size() + 1), c.role + " ");
    if (!c.refusal) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_TRUE(result->success());
      EXPECT_EQ(judged.size(), 2u);  // the decomposer's call and the composer's
      EXPECT_EQ(executor.requests().size(), 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(),
                "governance violation: hook blocked execution: outbound llm_call to '' blocked by governance: " +
                    *c.refusal);
      EXPECT_EQ(judged.size(), 1u);
      EXPECT_EQ(llm.calls(), 0u);
      EXPECT_TRUE(executor.requests().empty());
    }
  }
}

}  // namespace
}  // namespace verided::pellix::agents
