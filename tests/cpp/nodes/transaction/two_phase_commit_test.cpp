// Two-phase commits: prepare over named participants, votes, the decision (a missing vote
// counts against commit) and the refusals, with their exact texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/transaction/status_texts.hpp"
#include "nodes/transaction/transaction_nodes.hpp"
#include "txn_driver.hpp"

namespace verided::nodes::transaction {
namespace {

using namespace testing;

struct TwoPhase : Driver {
  explicit TwoPhase(ValueMap config = {}) : Driver(two_phase_commit_factory(), std::move(config)) {}
  std::string prepare(Array participants) const {
    return text(ok({{"operation", "prepare"}, {"participants", std::move(participants)}, {"transaction_id", "given"}}),
                "transaction_id");
  }
  ValueMap op(std::string_view operation, const std::string& id, ValueMap extra = {}) const {
    extra.insert("operation", operation);
    extra.insert("transaction_id", id);
    return ok(std::move(extra));
  }
  ValueMap vote(const std::string& id, std::string_view participant, std::string_view vote) const {
    return op("vote", id, {{"participant_id", participant}, {"vote", vote}});
  }
};

Array ids(std::initializer_list<const char*> names) {
  Array out;
  for (const char* n : names) out.push_back(ValueMap{{"id", n}, {"endpoint", "ignored"}});
  return out;
}

TEST(TwoPhaseCommit, VotesThenDecidesAbortWhenAnyVoteIsNo) {
  TwoPhase c;
  const std::string id = c.prepare(ids({"a", "b", "a"}));
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(c.op("get_status", id), (ValueMap{{"transaction_id", Value(id)},
                                              {"status", "preparing"},
                                              {"votes", ValueMap{{"a", Value()}, {"b", Value()}}},
                                              {"commit_outcome", Value()}}));
  EXPECT_EQ(text(c.vote(id, "a", "yes"), "status"), "preparing");
  EXPECT_EQ(text(c.vote(id, "b", "no"), "status"), "prepared");
  EXPECT_EQ(c.fails({{"operation", "vote"}, {"transaction_id", Value(id)}, {"participant_id", "a"}, {"vote", "no"}}),
            "node execution failed: cannot vote on 2PC '" + id + "': status is 'prepared'");
  EXPECT_EQ(c.fails({{"operation", "register_participant"}, {"transaction_id", Value(id)}, {"participant_id", "c"}}),
            "node execution failed: cannot register participant for 2PC '" + id + "': status is 'prepared'");
  auto decided = c.op("decide", id);
  EXPECT_EQ(decided, (ValueMap{{"transaction_id", Value(id)},
                               {"status", "aborted"},
                               {"votes", ValueMap{{"a", "yes"}, {"b", "no"}}},
                               {"commit_outcome", "abort"}}));
  EXPECT_EQ(c.op("decide", id), decided);
}

TEST(TwoPhaseCommit, CommitsOnlyWhenEveryParticipantVotedYes) {
  TwoPhase c;
  const std::string id = c.prepare(ids({"a"}));
  auto joined = c.op("register_participant", id, {{"participant_id", "b"}});
  EXPECT_EQ(*joined.find("votes"), Value(ValueMap{{"a", Value()}, {"b", Value()}}));
  c.vote(id, "a", "no");
  c.vote(id, "a", "yes");  // a later vote replaces the earlier while preparing
  c.op("register_participant", id, {{"participant_id", "a"}});  // a known participant keeps its vote
  auto prepared = c.vote(id, "b", "yes");
  EXPECT_EQ(text(prepared, "status"), "prepared");
  auto decided = c.op("decide", id);
  EXPECT_EQ(text(decided, "status"), "committed");
  EXPECT_EQ(text(decided, "commit_outcome"), "commit");

  // Deciding before every vote is in marks the silent participants as timed out.
  const std::string early = c.prepare(ids({"x", "y"}));
  c.vote(early, "x", "yes");
  auto aborted = c.op("decide", early);
  EXPECT_EQ(*aborted.find("votes"), Value(ValueMap{{"x", "yes"}, {"y", "timeout"}}));
  EXPECT_EQ(text(aborted, "commit_outcome"), "abort");
}

TEST(TwoPhaseCommit, RefusesBadInput) {
  TwoPhase c;
  const std::string id = c.prepare(ids({"a"}));
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  const std::vector<Case> cases{
      {{{"operation", 1}},
       "invalid input 'operation': expected a string, one of \"prepare\", \"vote\", \"decide\", \"register_participant\", "
       "\"get_status\", got an integer (value not shown)"},
      {{{"operation", "Prepare"}}, "missing required input: participants"},  // the operation reads as a setting word
      {{{"operation", "commit"}},
       "invalid input 'operation': expected one of \"prepare\", \"vote\", \"decide\", \"register_participant\", "
       "\"get_status\", got \"commit\""},
      {{{"operation", "prepare"}, {"participants", ValueMap{{"id", "a"}}}},
       "invalid input 'participants': expected an array, got an object (value not shown)"},
      {{{"operation", "prepare"}, {"participants", Array{}}},
       "invalid input 'participants': expected non-empty array of participant configurations, got empty array"},
      {{{"operation", "prepare"}, {"participants", Array{ValueMap{{"id", "a"}}, ValueMap{{"name", "b"}}}}},
       "invalid input 'participants[1].id': expected string, got missing or non-string"},
      {{{"operation", "decide"}}, "missing required input: transaction_id"},
      {{{"operation", "vote"}, {"transaction_id", Value(id)}, {"vote", "yes"}}, "missing required input: participant_id"},
      {{{"operation", "vote"}, {"transaction_id", Value(id)}, {"participant_id", "a"}}, "missing required input: vote"},
      {{{"operation", "vote"}, {"transaction_id", Value(id)}, {"participant_id", "zz"}, {"vote", "Yes"}},
       "node execution failed: participant 'zz' not registered for 2PC '" + id + "'"},
      {{{"operation", "vote"}, {"transaction_id", Value(id)}, {"participant_id", "a"}, {"vote", "maybe"}},
       "invalid input 'vote': expected one of \"yes\", \"no\", got \"maybe\""},
      {{{"operation", "get_status"}, {"transaction_id", "tp:never"}},
       "node execution failed: 2PC transaction 'tp:never' not found"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.fails(k.inputs), k.message) << k.inputs.debug();
  // No failure changed the transaction.
  EXPECT_EQ(*c.op("get_status", id).find("votes"), Value(ValueMap{{"a", Value()}}));
}

TEST(TwoPhaseCommitStatusText, EveryStatusHasItsWord) {
  const std::vector<std::pair<TwoPhaseCommitStatus, std::string_view>> words{
      {TwoPhaseCommitStatus::Preparing, "preparing"}, {TwoPhaseCommitStatus::Prepared, "prepared"},
      {TwoPhaseCommitStatus::Committing, "committing"}, {TwoPhaseCommitStatus::Committed, "committed"},
      {TwoPhaseCommitStatus::Aborting, "aborting"},   {TwoPhaseCommitStatus::Aborted, "aborted"}};
  for (const auto& [status, word] : words) EXPECT_EQ(two_phase_commit_status_text(status), word);
}

TEST(TwoPhaseCommit, VotingClosesAtThePrepareTimeOutAndTheTransactionAborts) {
  TwoPhase c;
  // A time-out of 0 has passed at once; a negative one has passed too.
  for (std::int64_t limit : {std::int64_t{0}, std::int64_t{-5}}) {
    const std::string id = text(c.ok({{"operation", "prepare"}, {"participants", ids({"a", "b"})},
                                      {"timeout_seconds", limit}}),
                                "transaction_id");
    EXPECT_EQ(c.fails({{"operation", "vote"}, {"transaction_id", Value(id)}, {"participant_id", "a"}, {"vote", "yes"}}),
              "node execution failed: cannot vote on 2PC '" + id + "': status is 'aborted'");
    EXPECT_EQ(c.op("get_status", id), (ValueMap{{"transaction_id", Value(id)},
                                                {"status", "aborted"},
                                                {"votes", ValueMap{{"a", "timeout"}, {"b", "timeout"}}},
                                                {"commit_outcome", "abort"}}));
  }
  // Within the time-out the votes are taken, and every yes commits.
  TwoPhase lasting(ValueMap{{"timeout_seconds", 3600}});
  const std::string id = lasting.prepare(ids({"a"}));
  lasting.vote(id, "a", "yes");
  EXPECT_EQ(text(lasting.op("decide", id), "commit_outcome"), "commit");
}

}  // namespace
}  // namespace verided::nodes::transaction
