/*
 * Checks that a Delegate moves through its six states one step at a time and that each move is
 * written to the audit chain before the state changes. A refused or failed move must leave both
 * the state and the ledger as they were, so the tests look at `state()` and the ledger size
 * together. `SwitchableChain` supplies a chain whose ledger can be told to refuse appends, and
 * `run` drives each transition to its result.
 */
#include "delegate/runtime/lifecycle.hpp"

#include <gtest/gtest.h>

#include "../delegate_fixtures.hpp"

namespace verided::delegate::runtime {
namespace {

using testing::run;
using testing::SwitchableChain;
using S = LifecycleState;

TEST(LifecycleTable, OnlyTheImmediateSuccessorIsLegal) {
  EXPECT_EQ(legal_next(S::Proposed), S::Instantiated);
  EXPECT_EQ(legal_next(S::Retired), S::Archived);
  EXPECT_EQ(legal_next(S::Archived), std::nullopt);
  // Tries all 36 pairs by casting the numbers 0 to 5, which relies on the enumerators being
  // declared in chain order. Five pairs are legal, 0->1 up to 4->5; staying in place is not.
  for (int from = 0; from < 6; ++from) {
    for (int to = 0; to < 6; ++to) {
      EXPECT_EQ(is_legal_transition(static_cast<S>(from), static_cast<S>(to)), to == from + 1) << from << "->" << to;
    }
  }
  // This is the form in which the refusal message names the legal successor, with `None` for the
  // final state.
  EXPECT_EQ(optional_state_debug(S::PostureGraded), "Some(PostureGraded)");
  EXPECT_EQ(optional_state_debug(std::nullopt), "None");
}

TEST(DelegateLifecycle, AttestsEachMoveBeforeApplyingIt) {
  SwitchableChain c;
  DelegateLifecycle life(c.chain);
  EXPECT_EQ(life.state(), S::Proposed);

  auto skipped = run(life.transition(S::PostureGraded));
  ASSERT_FALSE(skipped.has_value());
  EXPECT_EQ(skipped.error().message(),
            "illegal Delegate lifecycle transition Proposed -> PostureGraded: the D3 chain is strictly linear (no "
            "state-skipping, no backward edge); the only legal successor of Proposed is Some(Instantiated)");
  // The legality check comes before the append, so a refused move leaves no entry.
  EXPECT_EQ(c.ledger->size(), 0u);

  const S path[] = {S::Instantiated, S::PostureGraded, S::Active, S::Retired, S::Archived};
  S from = S::Proposed;
  for (S to : path) {
    auto entry = run(life.transition(to));
    ASSERT_TRUE(entry.has_value()) << entry.error().message();
    EXPECT_EQ(life.state(), to);
    // Compares the whole evidence text, so key order and names are pinned as well as values.
    EXPECT_EQ(testing::evidence_text(*entry),
              std::string(R"({"delegate_id":")") + life.delegate_id().to_string() +
                  R"(","event":"delegate.lifecycle.transition","from":")" + std::string(name(from)) + R"(","to":")" +
                  std::string(name(to)) + R"("})");
    from = to;
  }
  EXPECT_EQ(c.ledger->size(), 5u);

  // Archived has no successor, so even a move to itself is refused, and the message ends in
  // `None`.
  auto after_end = run(life.transition(S::Archived));
  ASSERT_FALSE(after_end.has_value());
  EXPECT_TRUE(after_end.error().message().ends_with("the only legal successor of Archived is None"));
  EXPECT_EQ(c.ledger->size(), 5u);
}

TEST(DelegateLifecycle, SelfAndBackwardEdgesWriteNothing) {
  SwitchableChain c;
  DelegateLifecycle life(c.chain);
  for (S to : {S::Instantiated, S::PostureGraded, S::Active}) ASSERT_TRUE(run(life.transition(to)).has_value());
  // From Active these are a self move, two backward moves and a skip over Retired; all must be
  // reported as illegal transitions and not as append failures.
  for (S refused : {S::Active, S::Instantiated, S::Proposed, S::Archived}) {
    auto r = run(life.transition(refused));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_illegal_transition());
    EXPECT_EQ(life.state(), S::Active);
  }
  EXPECT_EQ(c.ledger->size(), 3u);
}

TEST(DelegateLifecycle, AFailedAppendChangesNothingAndTheRetrySucceeds) {
  SwitchableChain c;
  DelegateLifecycle life(c.chain);
  // The move itself is legal, so the failure can come only from the append. The state is changed
  // after the append succeeds; the other order would leave the Delegate Instantiated with no
  // record of it.
  c.ledger->fail_appends = true;
  auto failed = run(life.transition(S::Instantiated));
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().is_illegal_transition());
  EXPECT_EQ(failed.error().message(),
            "lifecycle audit-chain append failed: " +
                vrix::VrixError(vrix::errors::LedgerError{"disk quota reached"}).message());
  EXPECT_EQ(life.state(), S::Proposed);
  c.ledger->fail_appends = false;
  ASSERT_TRUE(run(life.transition(S::Instantiated)).has_value());
  EXPECT_EQ(life.state(), S::Instantiated);
  // One entry for two attempts: the failed one left nothing behind, and the same object could be
  // retried.
  EXPECT_EQ(c.ledger->size(), 1u);
}

TEST(DelegateLifecycle, SharesItsChainWithOtherWritersInCompletionOrder) {
  SwitchableChain c;
  DelegateLifecycle a(c.chain);
  DelegateLifecycle b(c.chain);
  EXPECT_NE(a.delegate_id(), b.delegate_id());
  ASSERT_TRUE(run(a.transition(S::Instantiated)).has_value());
  // A direct append between the two lifecycles stands for another writer on the same chain.
  ASSERT_TRUE(c.chain->append_now(audit::evidence(core::json::JsonObject{{"direct", true}})).has_value());
  ASSERT_TRUE(run(b.transition(S::Instantiated)).has_value());
  const auto entries = c.ledger->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_NE(testing::evidence_text(entries[0]).find(a.delegate_id().to_string()), std::string::npos);
  EXPECT_EQ(testing::evidence_text(entries[1]), R"({"direct":true})");
  EXPECT_NE(testing::evidence_text(entries[2]).find(b.delegate_id().to_string()), std::string::npos);
  // The third entry links to the second although different writers made them, so the order of the
  // chain is that of the finished appends.
  EXPECT_EQ(entries[2].prev_entry_hash, entries[1].entry_hash);
}

TEST(DelegateLifecycle, KeepsTheIdItsCallerDrew) {
  SwitchableChain c;
  const auto id = core::Uuid::parse("550e8400-e29b-41d4-a716-446655440000");
  ASSERT_TRUE(id.has_value());
  DelegateLifecycle life(c.chain, *id);
  EXPECT_EQ(life.delegate_id(), *id);
  EXPECT_EQ(life.state(), S::Proposed);
  auto entry = run(life.transition(S::Instantiated));
  ASSERT_TRUE(entry.has_value()) << entry.error().message();
  // The caller's id must also reach the evidence; a fresh id drawn inside would pass the getter
  // check only if the two had come apart.
  EXPECT_NE(testing::evidence_text(*entry).find(R"("delegate_id":"550e8400-e29b-41d4-a716-446655440000")"),
            std::string::npos);
}

}  // namespace
}  // namespace verided::delegate::runtime
