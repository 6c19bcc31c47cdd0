// The evidence tracker: signed records, the ledger entry per action, the totals with their
// rounding of durations, the limit check order, and retention.
#include <gtest/gtest.h>

#include <mutex>

#include "observability/diag.hpp"
#include "vrix/tracker.hpp"

namespace v = verided::vrix;
namespace json = verided::core::json;

namespace {

std::shared_ptr<const v::KeyPair> tracker_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(5);
  return std::make_shared<const v::KeyPair>(v::KeyPair::from_seed(seed));
}

v::EvidenceRecord tracked(v::VrixTracker& t, v::ActionType type, v::ResourceConsumed used = {}) {
  auto r = t.record_action(type, json::Json(json::JsonObject{{"tool", "search"}}), v::ActionOutcome{}, used);
  EXPECT_TRUE(r.has_value());
  return r ? *r : v::EvidenceRecord{};
}

struct TrackerWarnings : verided::observability::Sink {
  std::mutex mu;
  std::size_t count = 0;
  void record(const verided::observability::Event& e) override {
    std::lock_guard lock(mu);
    if (e.target == v::kTrackerTarget) ++count;
  }
};

}  // namespace

TEST(Tracker, SignsRecordsLedgersThemAndCountsUse) {
  v::VrixTracker tracker("agent-7", tracker_key());
  const auto record = tracked(tracker, v::ActionType::LlmCall, {100, 1, 1, std::nullopt});
  EXPECT_EQ(record.agent_id, "agent-7");
  EXPECT_TRUE(v::keys::verify_signature(record.signature, tracker_key()->public_key(), *record.signing_preimage()));
  const json::Json value = record.to_value();
  EXPECT_EQ(value.find("signature")->as_string(), record.signature.to_hex());
  EXPECT_TRUE(value.find("timestamp")->as_string().ends_with("Z"));

  tracked(tracker, v::ActionType::ToolCall, {0, 0, 1000, std::nullopt});
  tracked(tracker, v::ActionType::DataAccess, {50, 2, 1001, std::nullopt});
  tracked(tracker, v::ActionType::UserInteraction, {0, 0, 0, std::nullopt});
  const auto totals = *tracker.totals();
  EXPECT_EQ(totals.llm_calls, 1u);
  EXPECT_EQ(totals.tool_calls, 1u);
  EXPECT_EQ(totals.total_tokens, 150u);
  EXPECT_EQ(totals.api_calls, 3u);
  EXPECT_EQ(totals.execution_secs, 1u + 1u + 2u);
  EXPECT_EQ(*tracker.record_count(), 4u);

  auto integrity = tracker.ledger()->verify_integrity();
  ASSERT_TRUE(integrity.has_value());
  EXPECT_EQ(integrity->entries_checked, 4u);
  auto entries = tracker.ledger()->query_range(verided::core::UtcNanos::min(), verided::core::UtcNanos::max());
  EXPECT_EQ(std::get<v::LedgerEvidence>(entries->front().content).payload, value);
}

TEST(Tracker, LimitsNameTheFirstTotalAboveItsLimit) {
  v::VrixTracker tracker("agent-7", tracker_key());
  for (int i = 0; i < 50; ++i) tracked(tracker, v::ActionType::LlmCall, {1000, 0, 0, std::nullopt});
  const v::ResourceLimits limits{50, 20, 100000, 300};
  EXPECT_TRUE(tracker.check_resource_limits(limits).has_value());
  tracked(tracker, v::ActionType::LlmCall, {1000, 0, 0, std::nullopt});
  EXPECT_EQ(tracker.check_resource_limits(limits).error().message(),
            "resource limit exceeded: llm_calls (limit: 50, used: 51)");
  // Tokens are over too, but llm calls come first.
  EXPECT_EQ(tracker.check_resource_limits({50, 20, 50000, 300}).error().message(),
            "resource limit exceeded: llm_calls (limit: 50, used: 51)");
  EXPECT_EQ(tracker.check_resource_limits({100, 20, 50000, 300}).error().message(),
            "resource limit exceeded: total_tokens (limit: 50000, used: 51000)");
}

TEST(Tracker, KeepsTheNewestRecordsAndWarnsOnEviction) {
  auto sink = std::make_shared<TrackerWarnings>();
  verided::observability::add_sink(sink);
  v::VrixTracker tracker("agent-7", tracker_key());
  for (std::size_t i = 0; i <= v::kTrackerRetention; ++i) tracked(tracker, v::ActionType::DataAccess);
  verided::observability::remove_sink(sink.get());
  EXPECT_EQ(*tracker.record_count(), v::kTrackerRetention);
  EXPECT_EQ(sink->count, 1u);
}
