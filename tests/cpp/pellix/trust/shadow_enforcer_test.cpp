#include "pellix/trust/shadow_enforcer.hpp"

#include <gtest/gtest.h>

#include "support/run_task.hpp"

namespace verided::pellix::trust {
namespace {

using async::testing::run_task;
namespace vrix = ::verided::vrix;

vrix::VerificationConfig thresholds(double flag, double hold) { return *vrix::VerificationConfig::make(flag, hold, false); }

vrix::ResourceUsage llm_calls(std::uint64_t n) { return vrix::ResourceUsage{n, 0, 0, 0}; }

constexpr vrix::ResourceLimits kLimits{100, 20, 100000, 300};

TEST(ShadowEnforcerTest, ActionTypeNamesParseExactly) {
  EXPECT_EQ(parse_action_type("sub_agent_spawn"), ShadowActionType::SubAgentSpawn);
  EXPECT_EQ(parse_action_type("Tool_call"), std::nullopt);
  EXPECT_EQ(graded_capability(ShadowActionType::DataAccess), vrix::Capability::DatabaseRead);
  EXPECT_EQ(action_type_name(ShadowActionType::PolicyDecision), "policy_decision");
}

TEST(ShadowEnforcerTest, TwoHoldsAgreeWhateverTheirIds) {
  ShadowEnforcer enforcer(thresholds(0.8, 0.95), thresholds(0.5, 0.7), 0);
  const auto verdict = run_task(enforcer.evaluate(ShadowActionType::LlmCall, vrix::TrustLevel::Full, llm_calls(96), kLimits));
  EXPECT_EQ(verdict.kind, vrix::VerdictKind::Held);
  const auto records = run_task(enforcer.records());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].shadow.zone, VerificationZone::Held);
  EXPECT_FALSE(records[0].divergent);
  EXPECT_EQ(records[0].trust_level, "Full");
  EXPECT_EQ(enforcer.max_records(), ShadowRecordBuffer::kDefaultMaxRecords);
}

TEST(ShadowEnforcerTest, PromotionSwitchesTheBaselineAndClears) {
  ShadowEnforcer enforcer(thresholds(0.8, 0.95), thresholds(0.5, 0.7), 4);
  auto before = run_task(enforcer.evaluate(ShadowActionType::ToolCall, vrix::TrustLevel::Full, llm_calls(60), kLimits));
  EXPECT_EQ(before.kind, vrix::VerdictKind::AutoApproved);
  run_task(enforcer.promote());
  EXPECT_TRUE(run_task(enforcer.records()).empty());
  auto after = run_task(enforcer.evaluate(ShadowActionType::ToolCall, vrix::TrustLevel::Full, llm_calls(60), kLimits));
  EXPECT_EQ(after.kind, vrix::VerdictKind::Flagged);
  EXPECT_EQ(run_task(enforcer.report()).divergent_count, 0u);
}

}  // namespace
}  // namespace verided::pellix::trust
