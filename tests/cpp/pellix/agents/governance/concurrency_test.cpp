// The governance components under 8 threads at once: no record is lost or duplicated, a
// held action is approved exactly once whoever races for it, neglect counts do not lose an
// increment, an orphan is detected once however many detections race, and reading right before writing never waits on a lock left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pellix/agents/governance/accountability.hpp"
#include "pellix/agents/governance/audit_trail.hpp"
#include "pellix/agents/governance/bypass.hpp"
#include "pellix/agents/governance/dereliction.hpp"
#include "pellix/agents/governance/reasoning.hpp"
#include "pellix/agents/governance/vacancy.hpp"

namespace verided::pellix::agents::governance {
namespace {

constexpr int kGovThreads = 8;

// Each thread gets its own copy of the body, but the lambdas capture by reference, so they work on
// shared objects. Joining before returning keeps those locals alive while in use and lets callers
// read the results without a race.
template <class F>
void on_eight_threads(F body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kGovThreads; ++t) threads.emplace_back(body, t);
  for (std::thread& th : threads) th.join();
}

TEST(GovernanceConcurrency, AppendOnlyLogsLoseNoRecord) {
  constexpr int kPerThread = 500;
  AuditTrail trail;
  ReasoningStore store;
  AccountabilityTracker tracker;
  // Filled before the threads start and only read afterwards, so the vector itself needs no lock.
  std::vector<core::Uuid> agents(kGovThreads);
  for (core::Uuid& a : agents) a = core::Uuid::new_v4();

  on_eight_threads([&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      trail.record(AuditEventType::GovernanceDecision, agents[t], std::to_string(i),
                   core::json::Json());
      store.emit(Decomposition{static_cast<std::size_t>(i)}, "r", {}, 5000, std::to_string(t));
      // Role and agent belong to one thread, and the action text is the loop index, which lets the
      // order be checked later.
      ASSERT_TRUE(tracker.record_action("D1-R" + std::to_string(t), agents[t], std::to_string(i),
                                        AccountabilityOutcome::success()));
      // A query between writes must hold no lock afterwards.
      ASSERT_TRUE(tracker.assign("D1-R1", agents[t]));
      (void)tracker.lookup("D1-R1");
      tracker.unassign("D1-R1", agents[t]);
    }
  });

  EXPECT_EQ(trail.len(), std::size_t{kGovThreads * kPerThread});
  EXPECT_EQ(store.len(), std::size_t{kGovThreads * kPerThread});
  EXPECT_EQ(tracker.record_count(), std::size_t{kGovThreads * kPerThread});
  // A set drops repeated ids, so 8 * 500 = 4000 distinct ones show that no two audit records share
  // an id.
  std::set<core::Uuid> ids;
  for (const AuditRecord& r : trail.records()) ids.insert(r.id);
  EXPECT_EQ(ids.size(), std::size_t{kGovThreads * kPerThread});
  for (int t = 0; t < kGovThreads; ++t) {
    const auto mine = tracker.records_for_agent(agents[t]);
    // The size must be right before the loop below indexes into the vector.
    ASSERT_EQ(mine.size(), std::size_t{kPerThread});
    for (int i = 0; i < kPerThread; ++i)
      EXPECT_EQ(mine[i].action, std::to_string(i));  // each thread's own order
    EXPECT_EQ(trail.records_for_agent(agents[t]).size(), std::size_t{kPerThread});
    EXPECT_EQ(store.records_for_node(std::to_string(t)).size(), std::size_t{kPerThread});
  }
  EXPECT_EQ(tracker.assignment_count(), 0u);
}

TEST(GovernanceConcurrency, EachHoldIsApprovedOrRejectedExactlyOnce) {
  constexpr int kHolds = 200;
  BypassManager bypass;
  std::vector<core::Uuid> holds;
  for (int i = 0; i < kHolds; ++i)
    holds.push_back(bypass.hold(core::Uuid::new_v4(), "h", std::chrono::hours(1)));

  std::atomic<int> wins{0};
  on_eight_threads([&](int t) {
    // The threads walk the holds in the same order, so they tend to compete for the same one. Even
    // threads approve and odd ones reject, which also sets the two kinds of decision against each
    // other.
    for (const core::Uuid& h : holds) {
      const bool won = t % 2 == 0
                           ? bypass.approve(h, "approver " + std::to_string(t), "j").has_value()
                           : bypass.reject(h, "rejecter " + std::to_string(t), "r").has_value();
      if (won) ++wins;
    }
  });

  // Exactly one success per hold: 200 wins out of 1600 attempts.
  EXPECT_EQ(wins.load(), kHolds);
  EXPECT_EQ(bypass.pending_count(), 0u);
  EXPECT_EQ(bypass.approved_count() + bypass.rejected_count(), std::size_t{kHolds});
  // The totals alone could hide one hold decided twice and another lost. Collecting the ids from
  // both lists shows that 200 different holds were decided.
  std::set<core::Uuid> decided;
  for (const BypassRecord& r : bypass.approvals()) decided.insert(r.held_action_id);
  for (const RejectionRecord& r : bypass.rejections()) decided.insert(r.held_action_id);
  EXPECT_EQ(decided.size(), std::size_t{kHolds});
}

TEST(GovernanceConcurrency, ConcurrentChecksOfOneAgentClimbOneStepEach) {
  auto detector = *DerelictionDetector::create();
  const core::Uuid agent = core::Uuid::new_v4();
  detector->record_activity(agent);
  // The check time is computed from the stored activity, so the silence is exactly 700 seconds
  // however long the threads take.
  const core::UtcNanos late = *detector->last_activity(agent) + std::chrono::seconds(700);

  std::atomic<int> warnings{0}, serious{0}, critical{0};
  on_eight_threads([&](int) {
    for (int i = 0; i < 50; ++i)
      for (const DerelictionWarning& w : detector->check_agent(agent, late)) {
        if (w.severity == DerelictionSeverity::Warning) ++warnings;
        if (w.severity == DerelictionSeverity::Serious) ++serious;
        if (w.severity == DerelictionSeverity::Critical) ++critical;
      }
  });
  // One Warning and one Serious per duty, whichever thread got them.
  EXPECT_EQ(warnings.load(), 3);
  EXPECT_EQ(serious.load(), 3);
  // There are 8 * 50 = 400 checks with three warnings each, 1200 in total. Taking away the 3
  // Warning and 3 Serious ones leaves 1194 Critical; a lost increment would shift these counts.
  EXPECT_EQ(critical.load(), kGovThreads * 50 * 3 - 6);
}

// The threads pass the same list, and finding an id unknown and remembering it must be one step,
// or two threads could both report it.
TEST(GovernanceConcurrency, RacingDetectionsReportEachOrphanOnce) {
  constexpr int kCandidates = 400;
  VacancyManager vacancies;
  std::vector<OrphanCandidate> candidates;
  for (int i = 0; i < kCandidates; ++i) candidates.push_back({core::Uuid::new_v4(), core::Uuid::new_v4(), true});
  std::atomic<int> reported{0};
  // The threads may split the orphans in any way, so only the sum of the result sizes is fixed.
  on_eight_threads([&](int) { reported += static_cast<int>(vacancies.detect_orphans(candidates).size()); });
  EXPECT_EQ(reported.load(), kCandidates);
  for (const auto& c : candidates) EXPECT_TRUE(vacancies.is_known_orphan(c.agent_id));
}

}  // namespace
}  // namespace verided::pellix::agents::governance
