// Posture routing to the store of the event's tier, refusal and count of events without a
// store, the zone-to-dispatch-tier map with the bounded session buffer, and the envelope
// chain walk with its exact pre-image.
#include "zarn/audit_router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/digest.hpp"
#include "observability/diag.hpp"
#include "zarn_temp_dir.hpp"

namespace verided::zarn {
namespace {

// The tier is given directly and not derived from the posture, and the envelope and chain fields
// keep their defaults, so a test that needs links sets them itself.
TieredAuditEvent event(const std::string& id, GradientZone zone = GradientZone::Flagged,
                       PostureTier tier = PostureTier::Zone2Guardian) {
  TieredAuditEvent e;
  e.event_id = id;
  e.timestamp = "2026-04-26T12:00:00+00:00";
  e.role_address = "D1-R1";
  e.posture = TrustPostureLevel::Supervised;
  e.action = "deploy";
  e.zone = zone;
  e.reason = "r";
  e.tier = tier;
  return e;
}

// 999 stands for a count that failed, a number no caller expects, so the check reports it as a
// mismatch.
std::uint64_t stored(const TieredAuditRouter& router, PostureTier tier) {
  return router.store(tier)->count().value_or(999);
}

TEST(TieredAuditRouter, RoutesByPostureTierAndCountsDrops) {
  auto capture = observability::CaptureSink::install();
  governance::GovernanceVerdict verdict{"why", "deploy", "D1-R1", {}, GradientZone::AutoApproved};
  auto memory = TieredAuditRouter::build_default_memory();
  // The posture decides the store: Supervised goes to Zone2Guardian, while ContinuousInsight and
  // SharedPlanning share Zone3Cognate, which gives the counts 1 and 2 below.
  ASSERT_TRUE(memory->append(TieredAuditEvent::from_verdict(verdict, TrustPostureLevel::Supervised)));
  ASSERT_TRUE(memory->append(TieredAuditEvent::from_verdict(verdict, TrustPostureLevel::ContinuousInsight)));
  ASSERT_TRUE(memory->append(TieredAuditEvent::from_verdict(verdict, TrustPostureLevel::SharedPlanning)));
  EXPECT_EQ(stored(*memory, PostureTier::Zone1Pseudo), 0u);
  EXPECT_EQ(stored(*memory, PostureTier::Zone2Guardian), 1u);
  EXPECT_EQ(stored(*memory, PostureTier::Zone3Cognate), 2u);
  auto appended = capture->events_for("zarn.audit");
  ASSERT_EQ(appended.size(), 3u);
  EXPECT_EQ(appended[0].message, "zarn.audit.append");
  EXPECT_EQ(*appended[0].field("tier"), "zone2_guardian");
  EXPECT_EQ(*appended[0].field("zone"), "auto_approved");

  // A copy of the array, so memory keeps its four stores. Index 3 is the Zone4Delegated place, as
  // the refusal text below shows.
  TieredAuditRouter::Stores three = memory->stores();
  three[3] = nullptr;
  TieredAuditRouter partial(three);
  capture->clear();
  // The refused event is counted each time, 1 and then 2, besides being returned as an error, so a
  // caller that ignores the result still leaves a trace.
  for (int i = 1; i <= 2; ++i) {
    auto refused = partial.append(TieredAuditEvent::from_verdict(verdict, TrustPostureLevel::Delegated));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no store configured for tier zone4_delegated");
    EXPECT_EQ(partial.dropped_count(), static_cast<std::uint64_t>(i));
  }
  auto drops = capture->events_for("zarn.audit");
  capture->uninstall();
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].level, observability::Level::Error);
  EXPECT_EQ(drops[0].message, "zarn.audit.drop no_store_for_tier");
}

TEST(TieredAuditDispatcher, ZonesMapToDispatchTiers) {
  auto dispatcher = TieredAuditDispatcher::in_memory();
  // The last number is the buffer's running size, not what one event adds: only Flagged enters the
  // buffer, so it goes from 0 to 1 and stays there through Held and Blocked.
  const std::tuple<GradientZone, AuditTier, const char*, std::size_t> cases[] = {
      {GradientZone::AutoApproved, AuditTier::Tier1Ephemeral, "tier1_ephemeral", 0},
      {GradientZone::Flagged, AuditTier::Tier2SessionBuffered, "tier2_session_buffered", 1},
      {GradientZone::Held, AuditTier::Tier3SynchronousDurable, "tier3_synchronous_durable", 1},
      {GradientZone::Blocked, AuditTier::Tier3SynchronousDurable, "tier3_synchronous_durable", 1},
  };
  int n = 0;
  for (const auto& [zone, tier, label, buffered] : cases) {
    auto got = dispatcher.dispatch_verdict_zone(event("e" + std::to_string(n++), zone), zone);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, tier);
    EXPECT_EQ(audit_tier_label(*got), label);
    EXPECT_EQ(dispatcher.session_buffer_size(), buffered);
  }
  // Every dispatched event is in its posture-tier store, whatever its dispatch tier.
  EXPECT_EQ(stored(*dispatcher.router(), PostureTier::Zone2Guardian), 4u);

  // A failed append buffers nothing.
  TieredAuditRouter::Stores none{};
  TieredAuditDispatcher empty(std::make_shared<TieredAuditRouter>(none));
  EXPECT_FALSE(empty.dispatch_verdict_zone(event("x"), GradientZone::Flagged));
  EXPECT_EQ(empty.session_buffer_size(), 0u);
}

TEST(TieredAuditDispatcher, SessionBufferEvictsTheOldestThousandAtTheCap) {
  auto capture = observability::CaptureSink::install(observability::Level::Warn);
  auto dispatcher = TieredAuditDispatcher::in_memory();
  // Fills the buffer to exactly its cap without an eviction. The next event makes the oldest 1000
  // go and joins the rest: 10000 - 1000 + 1 = 9001, with event 1001 now at the front.
  for (int i = 1; i <= 10000; ++i) {
    ASSERT_TRUE(dispatcher.dispatch_verdict_zone(event(std::to_string(i)), GradientZone::Flagged));
  }
  EXPECT_EQ(dispatcher.session_buffer_size(), 10000u);
  EXPECT_EQ(dispatcher.evicted_count(), 0u);
  ASSERT_TRUE(dispatcher.dispatch_verdict_zone(event("10001"), GradientZone::Flagged));
  EXPECT_EQ(dispatcher.session_buffer_size(), 9001u);
  EXPECT_EQ(dispatcher.evicted_count(), 1000u);
  EXPECT_EQ(dispatcher.session_buffer().front().event_id, "1001");
  EXPECT_EQ(dispatcher.session_buffer().back().event_id, "10001");
  auto warnings = capture->events_for("zarn.audit.dispatch");
  capture->uninstall();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "zarn.audit.dispatch.buffer_evict");
  EXPECT_EQ(*warnings[0].field("evicted"), "1000");
  EXPECT_EQ(*warnings[0].field("buffer_size"), "9001");
  EXPECT_EQ(*warnings[0].field("cap"), "10000");
  // A copy of the dispatcher shares the buffer.
  TieredAuditDispatcher copy = dispatcher;
  EXPECT_EQ(copy.flush_session(), 9001u);
  EXPECT_EQ(dispatcher.session_buffer_size(), 0u);
}

TEST(TieredAuditDispatcher, FlushEmptiesTheBuffer) {
  auto capture = observability::CaptureSink::install();
  auto dispatcher = TieredAuditDispatcher::in_memory();
  // Flushing an empty buffer returns 0 and emits no flush event. Of the three flushes only the
  // middle one has something to clear, which is why a single "3" is collected below.
  EXPECT_EQ(dispatcher.flush_session(), 0u);
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(dispatcher.dispatch_verdict_zone(event(id), GradientZone::Flagged));
  EXPECT_EQ(dispatcher.flush_session(), 3u);
  EXPECT_EQ(dispatcher.flush_session(), 0u);
  std::vector<std::string> flushes;
  for (const auto& e : capture->events_for("zarn.audit.dispatch")) {
    if (e.message == "zarn.audit.dispatch.flush_session") flushes.push_back(*e.field("flushed"));
  }
  capture->uninstall();
  EXPECT_EQ(flushes, (std::vector<std::string>{"3"}));
}

TEST(AnchorHash, PreImageIsExact) {
  TieredAuditEvent e = event("evt-1");
  e.envelope_id = "env-1";
  // The parts are joined with colons and end in a small JSON object. No agent is set, so the role
  // address stands in its place; Flagged is written in capitals and gives the outcome success.
  EXPECT_EQ(anchor_preimage(e),
            "evt-1:0:0000000000000000000000000000000000000000000000000000000000000000:D1-R1:deploy:FLAGGED:env-1:success:"
            "2026-04-26T12:00:00+00:00:{\"role_address\":\"D1-R1\",\"zarn_action\":\"deploy\"}");
  EXPECT_EQ(anchor_hash(e), core::sha256_hex(anchor_preimage(e)));
  e.action = "d\xC3\xA9ployer";
  e.agent_id = "agent-7";
  e.zone = GradientZone::Held;
  EXPECT_EQ(anchor_preimage(e),
            "evt-1:0:0000000000000000000000000000000000000000000000000000000000000000:agent-7:d\xC3\xA9ployer:HELD:"
            "env-1:failure:2026-04-26T12:00:00+00:00:{\"role_address\":\"D1-R1\",\"zarn_action\":\"d\\u00e9ployer\"}");
}

// Events of one envelope linked 0, 1, 2, ... with each prev_hash the predecessor's hash.
std::vector<TieredAuditEvent> chain(const std::string& envelope, int n) {
  std::vector<TieredAuditEvent> out;
  std::string prev(kGenesisPrevHash);
  for (int i = 0; i < n; ++i) {
    TieredAuditEvent e = event(envelope + "-" + std::to_string(i), i % 2 ? GradientZone::Blocked : GradientZone::Flagged);
    e.envelope_id = envelope;
    e.sequence = static_cast<std::uint64_t>(i);
    e.prev_hash = prev;
    // The hash is taken last, because the pre-image covers the action, envelope and prev_hash; a
    // change to one of these afterwards would no longer match the next link.
    prev = anchor_hash(e);
    out.push_back(e);
  }
  return out;
}

// Turns the three outcomes into text: a violation's message, the number of events verified, or no
// events when the envelope has none and the count is unset.
std::string verify_text(const TieredAuditDispatcher& d, const std::string& envelope) {
  auto result = d.verify_envelope_chain(envelope);
  if (!result) return result.error().message();
  return result->verified ? "verified " + std::to_string(*result->verified) : "no events";
}

TEST(EnvelopeChain, GathersFromEveryStoreAndWalksTheLinks) {
  auto d = TieredAuditDispatcher::in_memory();
  auto& router = *d.router();
  EXPECT_EQ(verify_text(d, "env"), "no events");

  auto events = chain("env", 3);
  // Spread over tiers, out of order, one duplicated in a second store, plus another envelope.
  ASSERT_TRUE(router.store(PostureTier::Zone3Cognate)->append(events[2]));
  ASSERT_TRUE(router.store(PostureTier::Zone1Pseudo)->append(events[0]));
  ASSERT_TRUE(router.store(PostureTier::Zone2Guardian)->append(events[1]));
  ASSERT_TRUE(router.store(PostureTier::Zone4Delegated)->append(events[1]));
  ASSERT_TRUE(router.store(PostureTier::Zone1Pseudo)->append(chain("other", 1)[0]));
  EXPECT_EQ(verify_text(d, "env"), "verified 3");
  EXPECT_EQ(verify_text(d, "other"), "verified 1");
  EXPECT_EQ(verify_text(d, ""), "no events");
}

TEST(EnvelopeChain, ReportsTheFirstViolation) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<TieredAuditEvent>&);
    std::string message;
  };
  const std::string prefix = "audit chain verification error: ";
  // The first event must hold exactly 64 zeros, so 65 are refused. A changed event 1 still links
  // correctly to event 0; the break appears at 2, whose prev_hash was taken from the old content.
  // In the gap case event 2 neither follows 0 in number nor holds its hash, and the gap is what
  // gets reported, so the sequence is checked before the link.
  const Case cases[] = {
      {"upper-case genesis", [](auto& c) { c[0].prev_hash = std::string(64, '0'); c[0].prev_hash[0] = 'A'; },
       prefix + "genesis anchor 'env-0' in envelope 'env' has non-zero prev_hash"},
      {"65 zeros", [](auto& c) { c[0].prev_hash = std::string(65, '0'); },
       prefix + "genesis anchor 'env-0' in envelope 'env' has non-zero prev_hash"},
      {"63-character link", [](auto& c) { c[2].prev_hash.pop_back(); },
       prefix + "chain break at sequence 2 in envelope 'env': anchor 'env-2' prev_hash does not match predecessor hash"},
      {"changed content", [](auto& c) { c[1].reason = "edited"; c[1].action = "edited"; },
       prefix + "chain break at sequence 2 in envelope 'env': anchor 'env-2' prev_hash does not match predecessor hash"},
      {"gap", [](auto& c) { c.erase(c.begin() + 1); },
       prefix + "sequence gap in envelope 'env': expected 1, anchor 'env-2' carries 2"},
  };
  for (const Case& c : cases) {
    auto events = chain("env", 3);
    c.spoil(events);
    auto d = TieredAuditDispatcher::in_memory();
    for (const auto& e : events) ASSERT_TRUE(d.router()->store(PostureTier::Zone2Guardian)->append(e));
    EXPECT_EQ(verify_text(d, "env"), c.message) << c.name;
  }
  // The writers' own rows (sequence 0, genesis) pass alone and fail as soon as there are two.
  auto d = TieredAuditDispatcher::in_memory();
  TieredAuditEvent a = event("a");
  a.envelope_id = "env";
  TieredAuditEvent b = event("b");
  b.envelope_id = "env";
  b.timestamp = "2026-04-26T12:00:01+00:00";
  // b goes in first although its timestamp is the later one, so the order of appending cannot be
  // what puts a ahead.
  ASSERT_TRUE(d.router()->append(b));
  EXPECT_EQ(verify_text(d, "env"), "verified 1");
  ASSERT_TRUE(d.router()->append(a));
  // Same sequence: ordered by timestamp text, so a comes first and b is the gap.
  EXPECT_EQ(verify_text(d, "env"), prefix + "sequence gap in envelope 'env': expected 1, anchor 'b' carries 0");
}

TEST(EnvelopeChain, AStoreThatRefusesToReadEndsTheVerification) {
  testing::TempDir dir;
  const std::string path = dir.file("zone2.jsonl");
  auto file = FileAuditStore::open_for_tier(PostureTier::Zone2Guardian, path);
  ASSERT_TRUE(file);
  // The array is copied out of a temporary router, and index 1, the Zone2Guardian place, then gets
  // the file store; event() gives that tier, so both rows below land in the file.
  TieredAuditRouter::Stores stores = TieredAuditRouter::build_default_memory()->stores();
  stores[1] = *file;
  TieredAuditDispatcher d(std::make_shared<TieredAuditRouter>(stores));
  auto events = chain("env", 2);
  ASSERT_TRUE(d.router()->append(events[0]));
  ASSERT_TRUE(d.router()->append(events[1]));
  EXPECT_EQ(verify_text(d, "env"), "verified 2");
  // The broken first line is followed by a valid row, yet that row does not rescue the walk: the
  // store's own read error becomes the result, with its text unchanged.
  testing::write_file(path, "{\"torn\"\n" + events[0].to_json() + "\n");
  EXPECT_EQ(verify_text(d, "env"), (*file)->read_all().error().message());
}

}  // namespace
}  // namespace verided::zarn
