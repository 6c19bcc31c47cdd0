// The in-memory ledger: the ten-field pre-image, linkage and sequences, the walk and its
// faults, retention with the evicted hash and its warning, lookups and the export.
#include <gtest/gtest.h>

#include <mutex>

#include "core/digest.hpp"
#include "core/json/reader.hpp"
#include "observability/diag.hpp"
#include "vrix/ledger.hpp"

namespace v = verided::vrix;
namespace json = verided::core::json;
using namespace std::chrono_literals;

namespace {

// ASSERT macros cannot be used in a function that returns a value, so a bad text is marked as a
// failure and an empty document lets the test run on.
json::Json ledger_doc(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? *doc : json::Json();
}

// Folds the walk into one string, either the fault's message or the status and the number of
// entries checked, so one comparison covers both outcomes.
std::string ledger_verdict(v::InMemoryLedger& ledger) {
  auto r = ledger.verify_integrity();
  if (!r) return r.error().message();
  return std::string(r->status_text()) + " " + std::to_string(r->entries_checked);
}

struct LedgerWarnings : verided::observability::Sink {
  std::mutex mu;
  std::vector<verided::observability::Event> events;
  void record(const verided::observability::Event& e) override {
    std::lock_guard lock(mu);
    if (e.target == v::kLedgerTarget) events.push_back(e);
  }
};

}  // namespace

TEST(Ledger, PreimageJoinsTenFields) {
  v::LedgerEntry e;
  e.entry_id = *verided::core::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  e.sequence = 7;
  e.timestamp = *verided::core::parse_rfc3339("2026-01-15T10:30:00.123456789Z");
  e.content = v::LedgerEvidence{ledger_doc(R"({"agent_id":"a-1","note":"caf\u00e9\u007f/"})")};
  // An absent previous hash is written as 64 zeros, and the time is cut, not rounded, to
  // microseconds: .123456789 becomes .123456. In the content the accented letter is escaped, while
  // the 0x7f byte and the slash are written as they are.
  EXPECT_EQ(v::ledger_preimage(e),
            "67e55044-10b1-426f-9247-bb680e5fe0c8:7:" + std::string(64, '0') +
                ":a-1:evidence_recorded:AUTO_APPROVED::success:2026-01-15T10:30:00.123456+00:00:"
                R"({"content":{"agent_id":"a-1","note":"caf\u00e9)" "\x7f" R"(/"},"variant":"Evidence"})");
  EXPECT_EQ(*v::ledger_entry_hash(e), verided::core::sha256(v::ledger_preimage(e)));

  struct Case {
    v::LedgerContent content;
    std::string actor_and_action;
  };
  // The actor is the payload's agent_id if that is a string, even an empty one. A number, or a
  // payload that is no object, falls back to a name that depends on the variant.
  const std::vector<Case> cases{
      {v::LedgerEvidence{ledger_doc(R"({"agent_id":7})")}, ":unknown-agent:evidence_recorded:"},
      {v::LedgerEvidence{ledger_doc(R"({"agent_id":""})")}, "::evidence_recorded:"},
      {v::LedgerPolicyDecision{ledger_doc("[1,2]")}, ":policy-engine:policy_decision:"},
      {v::LedgerPolicyDecision{ledger_doc(R"({"agent_id":"p"})")}, ":p:policy_decision:"},
      {v::LedgerTrustBlock{v::TrustBlock{.agent_id = "blk"}}, ":blk:trust_block_issued:"},
  };
  for (const auto& c : cases) {
    e.content = c.content;
    // The expected text starts and ends with a colon, so it has to match whole fields and not the
    // tail of a longer one.
    EXPECT_NE(v::ledger_preimage(e).find(c.actor_and_action), std::string::npos) << c.actor_and_action;
  }
}

TEST(Ledger, AppendsLinkedEntriesAndWalksThem) {
  v::InMemoryLedger ledger;
  // An empty ledger has nothing to prove, so it does not count as verified.
  EXPECT_EQ(ledger_verdict(ledger), "not_determined 0");
  EXPECT_EQ(*ledger.export_json(), "[]");
  const auto t0 = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  std::vector<verided::core::Uuid> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(*ledger.append(v::LedgerEvidence{ledger_doc(R"({"agent_id":"a","n":)" + std::to_string(i) + "}")}));
  }
  EXPECT_EQ(ledger_verdict(ledger), "verified 4");
  // The first star unwraps the result and the second the optional inside it. An unknown id is
  // therefore no error but a success holding nothing, as the nil id shows below.
  const auto first = **ledger.get(ids[0]);
  const auto second = **ledger.get(ids[1]);
  EXPECT_FALSE(first.prev_entry_hash.has_value());
  EXPECT_EQ(second.prev_entry_hash, first.entry_hash);
  EXPECT_EQ(second.sequence, first.sequence + 1);
  EXPECT_FALSE(ledger.get(verided::core::Uuid{})->has_value());

  // Both ends of the range are inclusive, so a range of a single instant still finds its entry.
  EXPECT_EQ(ledger.query_range(first.timestamp, first.timestamp)->size(), 1u);
  EXPECT_EQ(ledger.query_range(t0, t0 + 1h)->size(), 4u);
  EXPECT_TRUE(ledger.query_range(t0 - 2h, t0 - 1h)->empty());

  auto exported = v::read_entries(*ledger.export_json());
  ASSERT_TRUE(exported.has_value());
  ASSERT_EQ(exported->size(), 4u);
  EXPECT_EQ((*exported)[3].entry_hash, (**ledger.get(ids[3])).entry_hash);

  // Copies the stored entries into a new ledger, lets the edit damage them and walks the copy, so
  // the original stays intact for the next case.
  auto tamper = [&](auto edit) {
    v::InMemoryLedger copy;
    (void)copy.stored_entries().with([&](auto& mine) {
      (void)ledger.stored_entries().with([&](auto& theirs) { mine = theirs; });
      edit(mine);
    });
    return ledger_verdict(copy);
  };
  // The content changes but the stored hash does not, so recomputing the hash shows the fault.
  EXPECT_EQ(tamper([](auto& es) { std::get<v::LedgerEvidence>(es[2].content).payload = json::Json(1); }),
            "chain integrity violation: entry 2 hash mismatch");
  // With the second entry gone, the old third one moves to index 1 and still links to the removed
  // hash.
  EXPECT_EQ(tamper([](auto& es) { es.erase(es.begin() + 1); }),
            "chain integrity violation: entry 1 prev_entry_hash mismatch");
  EXPECT_EQ(tamper([](auto& es) {
              es[3].sequence = 9;
              // The hash is recomputed so that the hash check passes and only the sequence is
              // wrong. This is the last entry, so no later link breaks first.
              es[3].entry_hash = *v::ledger_entry_hash(es[3]);
            }),
            "chain integrity violation: entry 3 sequence mismatch: expected 3, got 9");
}

TEST(Ledger, RetentionEvictsTheOldestAndKeepsTheProof) {
  auto sink = std::make_shared<LedgerWarnings>();
  verided::observability::add_sink(sink);
  v::InMemoryLedger ledger;
  std::vector<verided::core::Uuid> ids;
  // The bound is inclusive, so one entry more than the limit is appended and exactly one is
  // evicted.
  for (std::size_t i = 0; i <= v::kLedgerRetention; ++i) {
    ids.push_back(*ledger.append(v::LedgerEvidence{json::Json(static_cast<std::uint64_t>(i))}));
  }
  verided::observability::remove_sink(sink.get());
  // The oldest kept entry links to one that is gone, so the walk can pass only because the ledger
  // remembers the evicted entry's hash.
  EXPECT_EQ(ledger_verdict(ledger), "verified 10000");
  EXPECT_FALSE(ledger.get(ids[0])->has_value());
  const auto kept = **ledger.get(ids[1]);
  // Eviction does not renumber: the oldest kept entry still has sequence 1, so the walk cannot
  // expect sequences to start at 0.
  EXPECT_EQ(kept.sequence, 1u);
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].message, "in-memory ledger exceeded retention limit, evicted oldest entry");
  EXPECT_EQ(*sink->events[0].field("max"), "10000");
  EXPECT_EQ(*sink->events[0].field("evicted_entry_id"), ids[0].to_string());

  (void)ledger.stored_entries().with([](auto& es) { es.front().prev_entry_hash.reset(); });
  // Clearing the link would also change the entry's own hash, so this message shows that the link
  // to the evicted entry is checked first.
  EXPECT_EQ(ledger_verdict(ledger), "chain integrity violation: entry 0 prev_entry_hash does not match last evicted entry hash");
}
