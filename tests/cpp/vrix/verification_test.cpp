// Postures by level and the verification gradient: blocking by level, the unlimited case,
// flag and hold by peak utilisation with its tie rule and rounding, and fresh hold ids.
#include <gtest/gtest.h>

#include "vrix/verification_gradient.hpp"

namespace v = verided::vrix;
using K = v::VerdictKind;

namespace {

// Runs with the default thresholds, so the cases below depend on them: flagged from 0.8, held from
// 0.95. Changing those defaults changes the expected kinds and texts.
v::Verdict gradient_judge(v::Capability cap, v::TrustLevel level, v::ResourceUsage used, v::ResourceLimits max) {
  return v::evaluate(v::VerificationConfig{}, cap, level, used, max);
}

// In field order: llm_calls, tool_calls, total_tokens, execution_secs. The posture test checks
// that the Supervised level really has these limits, which ties the gradient cases to the real
// table.
constexpr v::ResourceLimits kSupervised{50, 20, 100000, 300};

}  // namespace

// Pins the posture table value by value, so a change to a level's capabilities, constraints or
// limits has to be made here as well.
TEST(PostureTable, EachLevelHasItsFixedPosture) {
  using L = v::TrustLevel;
  using C = v::Capability;
  const auto untrusted = v::TrustPosture::for_level(L::Untrusted);
  EXPECT_TRUE(untrusted.capabilities.empty());
  // An empty list is not the same as no list. This comparison holds when the optional has a value
  // and that value is empty, whereas Supervised below has no list at all.
  EXPECT_EQ(untrusted.constraints.allowed_tools, std::vector<std::string>{});
  // The gradient reads a maximum of 0 as no limit, so these zeros do not block by themselves. The
  // refusal at this level comes from the level check.
  EXPECT_EQ(untrusted.resource_limits, (v::ResourceLimits{0, 0, 0, 0}));

  const auto restricted = v::TrustPosture::for_level(L::Restricted);
  EXPECT_EQ(restricted.capabilities, std::vector<C>{C::LlmCall});
  EXPECT_EQ(restricted.constraints.max_context_tokens, 4096u);
  EXPECT_EQ(restricted.resource_limits, (v::ResourceLimits{5, 0, 8192, 30}));

  const auto supervised = v::TrustPosture::for_level(L::Supervised);
  // Vector equality compares positions too, so the order of the capabilities is part of what is
  // fixed here.
  EXPECT_EQ(supervised.capabilities,
            (std::vector<C>{C::LlmCall, C::ToolCall, C::ExternalApiCall, C::DatabaseRead, C::DatabaseWrite}));
  EXPECT_TRUE(supervised.constraints.allow_network && supervised.constraints.allow_state_mutation);
  EXPECT_FALSE(supervised.constraints.allow_filesystem || supervised.constraints.allow_delegation);
  EXPECT_FALSE(supervised.constraints.allowed_tools.has_value());
  EXPECT_EQ(supervised.resource_limits, kSupervised);

  const auto autonomous = v::TrustPosture::for_level(L::Autonomous);
  EXPECT_EQ(autonomous.capabilities.size(), 8u);
  EXPECT_TRUE(autonomous.constraints.allow_filesystem && autonomous.constraints.allow_delegation);
  EXPECT_FALSE(autonomous.constraints.allow_code_execution);
  EXPECT_EQ(autonomous.resource_limits, (v::ResourceLimits{500, 200, 1000000, 3600}));

  const auto full = v::TrustPosture::for_level(L::Full);
  EXPECT_EQ(full.capabilities.size(), 10u);
  EXPECT_EQ(full.constraints.max_context_tokens, 131072u);
  // This is the largest 64-bit unsigned value, which the gradient treats as unlimited.
  EXPECT_EQ(full.resource_limits.max_total_tokens, 18446744073709551615ull);
  // The cast relies on the levels being numbered 0 to 4. A level added after Full would need a
  // higher bound to be covered.
  for (int level = 0; level <= 4; ++level) {
    const auto p = v::TrustPosture::for_level(static_cast<L>(level));
    EXPECT_EQ(p.level, static_cast<L>(level));
    EXPECT_FALSE(p.constraints.reasoning_required);
  }
}

TEST(VerificationGradient, SortsByLevelThenPeakUtilisation) {
  struct Case {
    v::Capability cap;
    v::TrustLevel level;
    v::ResourceUsage used;
    v::ResourceLimits max;
    K kind;
    std::string reason;
  };
  // Usage and maxima share one field order, and the number in each reason is the peak ratio as a
  // whole percentage: 80/50 = 1.6 gives 160%, and 125/1000 = 12.5% gives 12%. Rows that expect a
  // block or the unlimited text carry no percentage, since the peak does not decide them.
  const std::vector<Case> cases{
      {v::Capability::CodeExecution, v::TrustLevel::Autonomous, {}, kSupervised, K::Blocked,
       "requires trust level Full, current: Autonomous"},
      {v::Capability::LlmCall, v::TrustLevel::Full, {1000, 0, 0, 0}, v::TrustPosture::for_level(v::TrustLevel::Full).resource_limits,
       K::AutoApproved, "resource limits are unlimited"},
      {v::Capability::LlmCall, v::TrustLevel::Supervised, {40, 0, 0, 0}, kSupervised, K::Flagged,
       "llm_calls approaching limit"},
      {v::Capability::LlmCall, v::TrustLevel::Supervised, {48, 0, 0, 0}, kSupervised, K::Held, "llm_calls at 96% of limit"},
      {v::Capability::LlmCall, v::TrustLevel::Supervised, {10, 0, 0, 0}, kSupervised, K::AutoApproved,
       "within safe bounds (20% peak utilization)"},
      // A tie goes to the later label.
      {v::Capability::LlmCall, v::TrustLevel::Supervised, {45, 0, 0, 270}, kSupervised, K::Flagged,
       "execution_secs approaching limit"},
      // Over the limit holds; it does not block.
      {v::Capability::LlmCall, v::TrustLevel::Supervised, {80, 0, 0, 0}, kSupervised, K::Held, "llm_calls at 160% of limit"},
      // A maximum of 0 imposes nothing; only finite ones count.
      {v::Capability::LlmCall, v::TrustLevel::Supervised, {99, 0, 0, 0}, {0, 0, 0, 0}, K::AutoApproved,
       "within safe bounds (0% peak utilization)"},
      {v::Capability::LlmCall, v::TrustLevel::Full, {0, 0, 0, 96}, {UINT64_MAX, UINT64_MAX, UINT64_MAX, 100}, K::Held,
       "execution_secs at 96% of limit"},
      // Exactly the hold threshold holds; 0.951 rounds to 95.
      {v::Capability::LlmCall, v::TrustLevel::Supervised, {0, 19, 0, 0}, kSupervised, K::Held, "tool_calls at 95% of limit"},
      {v::Capability::LlmCall, v::TrustLevel::Supervised, {0, 0, 95100, 0}, kSupervised, K::Held,
       "total_tokens at 95% of limit"},
      // An exact half rounds to the even neighbour.
      {v::Capability::LlmCall, v::TrustLevel::Supervised, {0, 0, 125, 0}, {0, 0, 1000, 0}, K::AutoApproved,
       "within safe bounds (12% peak utilization)"},
  };
  for (const Case& c : cases) {
    const v::Verdict r = gradient_judge(c.cap, c.level, c.used, c.max);
    // The expected reason is printed on a mismatch because it is what tells one row from another.
    EXPECT_EQ(r.kind, c.kind) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.capability, c.cap);
  }
  const auto flagged = gradient_judge(v::Capability::LlmCall, v::TrustLevel::Supervised, {40, 0, 0, 0}, kSupervised);
  // The raw ratio is kept unrounded in the verdict; rounding to a percentage concerns the text.
  EXPECT_DOUBLE_EQ(flagged.utilisation, 0.8);
  EXPECT_EQ(v::kind_name(flagged.kind), "flagged");
}

TEST(VerificationGradient, EveryHoldHasItsOwnId) {
  // 49/50 = 0.98 lies above the hold threshold, so both calls produce a hold from identical input.
  const auto a = gradient_judge(v::Capability::LlmCall, v::TrustLevel::Supervised, {49, 0, 0, 0}, kSupervised);
  const auto b = gradient_judge(v::Capability::LlmCall, v::TrustLevel::Supervised, {49, 0, 0, 0}, kSupervised);
  // Stops the test if there is no hold, because the id checks below would then say nothing about
  // holds.
  ASSERT_EQ(a.kind, K::Held);
  // Version 4 is the random kind of UUID, so the id is not derived from the inputs.
  EXPECT_EQ(a.hold_id.version(), 4);
  EXPECT_NE(a.hold_id, b.hold_id);
}
