/*
 * Checks that the audit chain engine links each appended entry to the one before and returns it as
 * the ledger stored it. An append hands the content to the ledger, gets an id, and reads the entry
 * back by that id, so it can fail at either step; SwitchableChain provokes both failures. The last
 * test fills the default in-memory ledger to its retention limit and watches the eviction and its
 * warning. The run helper blocks until the append task is done, while append_now needs no task.
 */
#include "delegate/audit/chain.hpp"

#include <gtest/gtest.h>

#include "../delegate_fixtures.hpp"
#include "observability/diag.hpp"

namespace verided::delegate::audit {
namespace {

using testing::run;
using testing::SwitchableChain;

vrix::LedgerContent note(std::string text) { return evidence(core::json::JsonObject{{"note", std::move(text)}}); }

TEST(AuditChainEngine, AppendsLinkAndComeBackAsStored) {
  AuditChainEngine engine(DelegateChainId{"tessel-spec-1.0"});
  EXPECT_EQ(engine.chain_id().tier, "on_prem");
  auto first = run(engine.append(note("one")));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_FALSE(first->prev_entry_hash.has_value());
  // Sequence numbers start at 0, and the first entry has no previous hash at all rather than a
  // zeroed one.
  EXPECT_EQ(first->sequence, 0u);
  auto second = run(engine.append(note("two")));
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->prev_entry_hash.has_value());
  EXPECT_EQ(*second->prev_entry_hash, first->entry_hash);
  EXPECT_EQ(second->sequence, 1u);
  auto stored = engine.ledger()->get(second->entry_id);
  // There are two layers to check: the outer result says whether the ledger could be read, the
  // inner optional whether the id was found.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ(**stored, *second);
  EXPECT_EQ(testing::evidence_text(*second), R"({"note":"two"})");
}

TEST(AuditChainEngine, EvidenceMembersAreKeptInKeyByteOrder) {
  AuditChainEngine engine(DelegateChainId{"tessel-spec-1.0"});
  core::json::JsonObject members;
  members.insert("event", "delegate.lifecycle.transition");
  members.insert("delegate_id", "d");
  members.insert("from", "Proposed");
  members.insert("to", "Instantiated");
  auto entry = run(engine.append(evidence(std::move(members))));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(testing::evidence_text(*entry),
            R"({"delegate_id":"d","event":"delegate.lifecycle.transition","from":"Proposed","to":"Instantiated"})");
}

TEST(AuditChainEngine, LedgerFailuresComeBackAndNothingIsInvented) {
  SwitchableChain refused;
  refused.ledger->fail_appends = true;
  auto failed = run(refused.chain->append(note("x")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), vrix::VrixError(vrix::errors::LedgerError{"disk quota reached"}).message());
  EXPECT_EQ(refused.ledger->size(), 0u);

  SwitchableChain lost;
  // The ledger still reports success and an id, but drops the entry at once, so it is the engine's
  // read-back that fails.
  lost.ledger->lose_entries = true;
  auto missing = run(lost.chain->append(note("x")));
  ASSERT_FALSE(missing.has_value());
  const std::string text = missing.error().message();
  EXPECT_TRUE(text.starts_with("internal error: ledger reported entry ")) << text;
  EXPECT_TRUE(text.ends_with(" appended but it is not retrievable")) << text;
  // The id in the text is the hyphenated lower-case form of a UUID.
  const std::string id = text.substr(38, 36);
  EXPECT_TRUE(core::Uuid::parse(id).has_value()) << id;
  EXPECT_EQ(core::Uuid::parse(id)->to_string(), id);
}

TEST(AuditChainEngine, TheAppendAfterTheRetentionLimitEvictsTheOldest) {
  auto capture = observability::CaptureSink::install(observability::Level::Warn);
  AuditChainEngine engine(DelegateChainId{"tessel-spec-1.0"});
  auto first = engine.append_now(note("0"));
  ASSERT_TRUE(first.has_value());
  // Starting at 1 counts the entry already appended, so the ledger ends up exactly at the limit,
  // where nothing may be evicted yet.
  for (std::size_t i = 1; i < kChainRetention; ++i) ASSERT_TRUE(engine.append_now(note("n")).has_value());
  EXPECT_TRUE(capture->events_for(vrix::kLedgerTarget).empty());
  auto last = run(engine.append(note("last")));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->sequence, kChainRetention);
  EXPECT_EQ(testing::evidence_text(*last), R"({"note":"last"})");
  // An evicted entry reads as not found, not as a ledger error.
  EXPECT_FALSE(engine.ledger()->get(first->entry_id)->has_value());
  const auto warned = capture->events_for(vrix::kLedgerTarget);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "in-memory ledger exceeded retention limit, evicted oldest entry");
  ASSERT_NE(warned[0].field("evicted_entry_id"), nullptr);
  EXPECT_EQ(*warned[0].field("evicted_entry_id"), first->entry_id.to_string());
  capture->uninstall();
}

}  // namespace
}  // namespace verided::delegate::audit
