// The four-level gradient: level refusals, peak utilisation against the thresholds, texts.
#include <gtest/gtest.h>

#include <limits>

#include "vrix/verification_gradient.hpp"

namespace v = verided::vrix;
using K = v::VerdictKind;

namespace {

// Doubles as the "no limit" marker. A limit holding this value is left out of the peak, and when
// all four hold it the verdict says the limits are unlimited.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
const v::ResourceLimits kSupervised{50, 20, 100000, 300};

// The defaults leave each test to name just what it varies. The thresholds then come from a
// default VerificationConfig.
v::Verdict grade(v::TrustLevel level, v::ResourceUsage usage, v::ResourceLimits limits = kSupervised,
                 v::Capability capability = v::Capability::LlmCall, v::VerificationConfig config = {}) {
  return v::evaluate(config, capability, level, usage, limits);
}

}  // namespace

TEST(VerificationGradient, PeakAgainstThresholds) {
  struct Case {
    std::uint64_t llm;
    K kind;
    const char* reason;
  };
  // The limit is 50 calls, so 39/50 = 78% still passes, 40/50 = 80% is the first flagged value and
  // 48/50 = 96% is held, while 47/50 = 94% is not yet.
  const Case cases[] = {{10, K::AutoApproved, "within safe bounds (20% peak utilization)"},
                        {39, K::AutoApproved, "within safe bounds (78% peak utilization)"},
                        {40, K::Flagged, "llm_calls approaching limit"},
                        {47, K::Flagged, "llm_calls approaching limit"},
                        {48, K::Held, "llm_calls at 96% of limit"},
                        {60, K::Held, "llm_calls at 120% of limit"}};
  for (const Case& c : cases) {
    const v::Verdict verdict = grade(v::TrustLevel::Supervised, {c.llm, 0, 0, 0});
    EXPECT_EQ(verdict.kind, c.kind) << c.llm;
    EXPECT_EQ(verdict.reason, c.reason);
    EXPECT_EQ(verdict.capability, v::Capability::LlmCall);
  }
  EXPECT_DOUBLE_EQ(grade(v::TrustLevel::Supervised, {40, 0, 0, 0}).utilisation, 0.8);
  // Equal inputs still give different hold ids, so two verdicts must not be compared as whole
  // values.
  EXPECT_NE(grade(v::TrustLevel::Supervised, {48, 0, 0, 0}).hold_id, grade(v::TrustLevel::Supervised, {48, 0, 0, 0}).hold_id);
}

TEST(VerificationGradient, LevelsLimitsAndTies) {
  // Usage is zero here, so the refusal comes from the level alone.
  auto blocked = grade(v::TrustLevel::Autonomous, {}, kSupervised, v::Capability::CodeExecution);
  EXPECT_EQ(blocked.kind, K::Blocked);
  EXPECT_EQ(blocked.reason, "requires trust level Full, current: Autonomous");
  EXPECT_EQ(grade(v::TrustLevel::Untrusted, {40, 0, 0, 0}).kind, K::Blocked);
  auto unlimited = grade(v::TrustLevel::Full, {kMax, 0, 0, 0}, {kMax, kMax, kMax, kMax});
  EXPECT_EQ(unlimited.reason, "resource limits are unlimited");
  // One finite limit is enough to be graded: 300/300 is 100%, while the three unlimited fields add
  // nothing.
  EXPECT_EQ(grade(v::TrustLevel::Full, {0, 0, 0, 300}, {kMax, kMax, kMax, 300}).kind, K::Held);
  EXPECT_EQ(grade(v::TrustLevel::Supervised, {5, 5, 5, 5}, {0, 0, 0, 0}).kind, K::AutoApproved);
  // With a flag threshold of 0.0 even a peak of 0 reaches it, which shows the comparison is
  // inclusive.
  auto zero_flag = v::VerificationConfig::make(0.0, 0.5, false).value();
  EXPECT_EQ(grade(v::TrustLevel::Supervised, {}, {0, 0, 0, 0}, v::Capability::LlmCall, zero_flag).kind, K::Flagged);
  // 45/50 and 270/300 are both 0.9, and the later field gives its name to the reason.
  auto tie = grade(v::TrustLevel::Supervised, {45, 0, 0, 270});
  EXPECT_EQ(tie.reason, "execution_secs approaching limit");
}
