#include "pellix/trust/shadow.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_task.hpp"

namespace verided::pellix::trust {
namespace {

using async::testing::run_task;
using Z = VerificationZone;

ShadowRecord record(Z production, Z shadow, std::string action = "tool_call") {
  return ShadowRecord{std::move(action),           "Supervised",
                      "2026-01-01T00:00:00+00:00", {production, std::nullopt},
                      {shadow, std::nullopt},      production != shadow};
}

// 100 records of which `divergent` disagree (restrictively).
ShadowReport report_with(std::size_t divergent) {
  ShadowRecordBuffer buffer;
  for (std::size_t i = 0; i < 100; ++i) {
    run_task(
        buffer.append(i < divergent ? record(Z::Flagged, Z::Blocked) : record(Z::Held, Z::Held)));
  }
  return run_task(buffer.report());
}

TEST(ShadowReportTest, RecommendationThresholds) {
  struct Case {
    std::size_t divergent;
    double rate;
    ShadowRecommendation recommendation;
  };
  const std::vector<Case> cases = {
      {0, 0.0, ShadowRecommendation::Promote},  {4, 0.04, ShadowRecommendation::Promote},
      {5, 0.05, ShadowRecommendation::Keep},    {20, 0.2, ShadowRecommendation::Keep},
      {21, 0.21, ShadowRecommendation::Revert}, {100, 1.0, ShadowRecommendation::Revert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.divergent);
    const auto r = report_with(c.divergent);
    EXPECT_EQ(r.total_evaluated, 100u);
    EXPECT_EQ(r.divergent_count, c.divergent);
    EXPECT_DOUBLE_EQ(r.divergence_rate, c.rate);
    EXPECT_DOUBLE_EQ(r.restrictive_rate, c.rate);
    EXPECT_DOUBLE_EQ(r.permissive_rate, 0.0);
    EXPECT_EQ(r.recommendation, c.recommendation);
  }
  EXPECT_EQ(to_string(ShadowRecommendation::Revert), "Revert");
}

TEST(ShadowReportTest, DirectionsEmptyBufferClearingAndEviction) {
  ShadowRecordBuffer buffer(4);
  EXPECT_EQ(run_task(buffer.report()), ShadowReport{});

  run_task(buffer.append(record(Z::Held, Z::Flagged, "a")));     // permissive
  run_task(buffer.append(record(Z::Flagged, Z::Blocked, "b")));  // restrictive
  auto odd = record(Z::Held, Z::Held, "c");
  odd.divergent = true;  // divergent on details alone: neither direction
  run_task(buffer.append(odd));
  run_task(buffer.append(record(Z::AutoApproved, Z::AutoApproved, "d")));
  const auto r = run_task(buffer.report());
  EXPECT_EQ(r.divergent_count, 3u);
  EXPECT_DOUBLE_EQ(r.permissive_rate, 0.25);
  EXPECT_DOUBLE_EQ(r.restrictive_rate, 0.25);
  EXPECT_DOUBLE_EQ(r.divergence_rate, 0.75);

  run_task(buffer.append(record(Z::Blocked, Z::Blocked, "e")));  // the oldest leaves
  auto kept = run_task(buffer.records());
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept.front().action_type, "b");
  EXPECT_EQ(kept.back().action_type, "e");

  run_task(buffer.clear_records());
  EXPECT_TRUE(run_task(buffer.records()).empty());
  EXPECT_EQ(run_task(buffer.report()).total_evaluated, 0u);
}

}  // namespace
}  // namespace verided::pellix::trust
