// Human authority holds: expiry at the deadline, the attested or fallback time, the signed
// expiry record, the audit event and a failing sink, and retention of expired holds.
#include <gtest/gtest.h>

#include <mutex>

#include "observability/diag.hpp"
#include "support/run_task.hpp"
#include "vrix/human.hpp"

namespace v = verided::vrix;
namespace h = verided::vrix::human;
using namespace std::chrono_literals;
using verided::async::testing::run_task;

namespace {

// The one instant that serves as now throughout the file; deadlines are set relative to it.
const verided::core::UtcNanos kSweep = *verided::core::parse_rfc3339("2026-03-01T12:00:00Z");

// A seed of one repeated byte gives the same pair on each call. Fill 3 is used for the attested
// clock and fill 4 for the queue's own signature, so the two keys stay distinct.
v::KeyPair hold_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return v::KeyPair::from_seed(seed);
}

verided::core::WallClock hold_clock() {
  // The instant is kept in nanoseconds, so it is cast to whatever duration the system clock uses.
  return [] { return std::chrono::time_point_cast<std::chrono::system_clock::duration>(kSweep); };
}

// Each call draws a new hold id, so holds with equal deadlines stay distinct. No deadline at all
// means the hold cannot become overdue.
h::PendingHold hold_at(std::optional<verided::core::UtcNanos> deadline,
                       h::FailSafeDisposition d = h::FailSafeDisposition::Deny) {
  h::PendingHold hold;
  hold.hold_id = verided::core::Uuid::new_v4();
  hold.agent_id = "agent-1";
  hold.reason = "large transfer";
  hold.created_at = kSweep - 1h;
  hold.deadline = deadline;
  hold.disposition = d;
  hold.capability = v::Capability::ToolCall;
  return hold;
}

struct RecordingSink : h::AuditSink {
  bool fail = false;
  std::vector<v::audit::AuditEvent> events;
  verided::async::Task<verided::Result<void, std::string>> append(v::audit::AuditEvent event) override {
    // The event is stored before the failure is reported, so a failing sink still shows what it
    // was asked to append.
    events.push_back(std::move(event));
    if (fail) co_return verided::unexpected(std::string("store offline"));
    co_return verided::Result<void, std::string>{};
  }
};

struct HoldWarnings : verided::observability::Sink {
  std::mutex mu;
  std::vector<verided::observability::Event> events;
  void record(const verided::observability::Event& e) override {
    std::lock_guard lock(mu);
    // Other parts of the program may report while the sink is registered, so only events of the
    // hold target are kept.
    if (e.target == h::kHumanTarget) events.push_back(e);
  }
  // Reads the events without taking the lock, so call it only once the sink has been removed and
  // nothing records any more.
  std::size_t count(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& e : events) n += e.message.starts_with(prefix);
    return n;
  }
};

// With can_mint the clock holds the private key and can issue tokens. Without it the clock has
// only the public key, so it can check tokens but not mint them, which forces the fallback time.
std::shared_ptr<v::TrustClock> attested(bool can_mint) {
  // The sweep instant is also the clock's now, so its tokens are fresh.
  if (can_mint) return std::shared_ptr<v::TrustClock>(new v::TrustClock(v::TrustClock::signing(hold_key(3), 300s, hold_clock())));
  // Building directly from the factory's result needs no copy or move of TrustClock, which
  // make_shared would require.
  return std::shared_ptr<v::TrustClock>(
      new v::TrustClock(v::TrustClock::verifier(hold_key(3).public_key(), 300s, hold_clock())));
}

}  // namespace

TEST(HoldQueue, WithoutExpiryEveryHoldStaysPending) {
  h::HoldQueue queue;
  // The deadline passed an hour ago, yet without an expiry setting the hold stays pending like the
  // one with no deadline.
  ASSERT_TRUE(queue.submit(hold_at(kSweep - 1h)).has_value());
  ASSERT_TRUE(queue.submit(hold_at(std::nullopt)).has_value());
  EXPECT_EQ(run_task(queue.pending_holds())->size(), 2u);
  EXPECT_EQ(*queue.pending_count(), 2u);
}

TEST(HoldQueue, OverdueHoldsAreDisposedSignedAndAudited) {
  auto sink = std::make_shared<RecordingSink>();
  auto warnings = std::make_shared<HoldWarnings>();
  const auto key = std::make_shared<const v::KeyPair>(hold_key(4));
  h::HoldQueue queue(h::HoldExpiry{hold_clock(), key, attested(true), sink});
  // A deadline equal to now already counts as overdue, and the hold below, due one nanosecond
  // later, does not.
  const auto due = hold_at(kSweep, h::FailSafeDisposition::EscalateToSenior);
  const auto later = hold_at(kSweep + 1ns);
  ASSERT_TRUE(queue.submit(due).has_value());
  ASSERT_TRUE(queue.submit(later).has_value());
  ASSERT_TRUE(queue.submit(hold_at(std::nullopt)).has_value());
  // Still three: neither submitting nor counting disposes of an overdue hold. That happens in
  // pending_holds(), which drops the due hold before it returns the other two.
  EXPECT_EQ(*queue.pending_count(), 3u);

  verided::observability::add_sink(warnings);
  auto pending = run_task(queue.pending_holds());
  // The sink is removed before the first assertion that can end the test, so a failure does not
  // leave it registered for later tests.
  verided::observability::remove_sink(warnings.get());
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->size(), 2u);

  const auto expired = *queue.expired_holds();
  ASSERT_EQ(expired.size(), 1u);
  const h::ExpiredHold& e = expired[0];
  EXPECT_EQ(e.hold_id, due.hold_id);
  EXPECT_TRUE(e.attested_at_verified);
  EXPECT_EQ(e.disposition, h::FailSafeDisposition::EscalateToSenior);
  // Rebuilds the signed record from the submitted hold, the attested time and the verified flag.
  // The signature below matches only if the queue signed exactly these bytes.
  const auto bytes = *h::expiry_record_bytes(due, e.attested_at, true);
  EXPECT_NE(bytes.find(R"("disposition":"escalate_to_senior")"), std::string::npos);
  EXPECT_NE(bytes.find(R"("reviewed":{"agent_id":"agent-1","capability":"tool_call","reason":"large transfer","submitted_by":null})"),
            std::string::npos);
  EXPECT_TRUE(v::keys::verify_signature(e.expiry_signature, key->public_key(), bytes));

  ASSERT_EQ(sink->events.size(), 1u);
  const auto& event = sink->events[0];
  // The event id derives from the hold id, so an audit event can be traced back to its hold.
  EXPECT_EQ(event.event_id, "hold-expiry:" + due.hold_id.to_string());
  EXPECT_EQ(event.action, "hold_auto_expired");
  EXPECT_EQ(event.resource, "tool_call");
  EXPECT_EQ(event.outcome, v::audit::EventOutcome::Blocked);
  EXPECT_EQ(event.metadata.at("disposition").as_string(), "escalate_to_senior");
  EXPECT_EQ(event.metadata.at("expiry_signature").as_string(), e.expiry_signature.to_hex());
  EXPECT_EQ(warnings->count("hold auto-expired past deadline"), 1u);
}

TEST(HoldQueue, FailuresAroundTheDisposalNeverKeepAHoldPending) {
  auto sink = std::make_shared<RecordingSink>();
  sink->fail = true;
  auto warnings = std::make_shared<HoldWarnings>();
  // Two failures at once: the clock cannot mint and the sink refuses the event. Neither may bring
  // the hold back to pending, and each gives its own warning.
  h::HoldQueue queue(h::HoldExpiry{hold_clock(), std::make_shared<const v::KeyPair>(hold_key(4)), attested(false), sink});
  ASSERT_TRUE(queue.submit(hold_at(kSweep - 1s)).has_value());
  verided::observability::add_sink(warnings);
  auto pending = run_task(queue.pending_holds());
  verided::observability::remove_sink(warnings.get());
  ASSERT_TRUE(pending.has_value());
  EXPECT_TRUE(pending->empty());
  const auto expired = *queue.expired_holds();
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_FALSE(expired[0].attested_at_verified);
  // With no token to be had, the time is that of the queue's plain clock, and the flag above marks
  // it as unverified.
  EXPECT_EQ(expired[0].attested_at, kSweep);
  EXPECT_EQ(warnings->count("attested clock could not mint during expiry"), 1u);
  EXPECT_EQ(warnings->count("failed to append auto-expiry audit event; hold remains disposed"), 1u);
}

TEST(HoldQueue, ExpiredHoldsKeepTheNewestThousand) {
  auto warnings = std::make_shared<HoldWarnings>();
  // The audit sink may be null, in which case holds are still disposed of.
  h::HoldQueue queue(h::HoldExpiry{hold_clock(), std::make_shared<const v::KeyPair>(hold_key(4)), attested(false), nullptr});
  for (std::size_t i = 0; i < h::kHoldRetention; ++i) ASSERT_TRUE(queue.submit(hold_at(kSweep - 1s)).has_value());
  // The first sweep fills the expired list exactly to its limit. The single hold submitted next
  // makes it 1001, so only the second sweep, the one being watched, goes over.
  ASSERT_TRUE(run_task(queue.pending_holds()).has_value());
  ASSERT_TRUE(queue.submit(hold_at(kSweep - 1s)).has_value());
  verided::observability::add_sink(warnings);
  ASSERT_TRUE(run_task(queue.pending_holds()).has_value());
  verided::observability::remove_sink(warnings.get());
  EXPECT_EQ(queue.expired_holds()->size(), h::kHoldRetention);
  ASSERT_EQ(warnings->count("expired hold queue exceeded retention limit"), 1u);
  for (const auto& e : warnings->events) {
    if (e.message.starts_with("expired hold queue")) EXPECT_EQ(*e.field("max"), "1000");
  }
}
