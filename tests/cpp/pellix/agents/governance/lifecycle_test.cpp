// The agent lifecycle (spawns per node and run, the agent limit, transitions, terminations
// with descendants) and cascades over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pellix/agents/governance/agent_lifecycle.hpp"
#include "pellix/agents/governance/cascade_manager.hpp"

namespace verided::pellix::agents {
namespace {

using core::Uuid;
using State = LifecycleState;

// Tests the manager that keeps agent records and the cascade manager built on top of it. Agents
// are spawned for a node within a run, moved between states and terminated along with their
// descendants; a cascade asks the shared lifecycle to terminate an agent and stores the outcome as
// an event. Ended agents keep their records, so the active count falls while the total does not.
// Two tests put eight threads on the same managers to show that no spawn or event is lost or
// doubled.
constexpr auto kManualOverride = CascadeTrigger::ManualOverride;
constexpr auto kDerelictionCritical = CascadeTrigger::DerelictionCritical;

// Spawns into the manager's current run. A refusal is reported as a failed expectation and yields
// a default Uuid, so the calling test carries on instead of stopping here.
Uuid spawn(AgentLifecycleManager& m, const std::string& node, std::optional<Uuid> parent = std::nullopt) {
  auto id = m.spawn_for_node(node, "spec-" + node, parent);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(id) << id.error().to_string();
  return id.value_or(Uuid{});
}

TEST(AgentLifecycle, SpawnRecordsPendingAgentUnderItsParent) {
  AgentLifecycleManager m;
  const Uuid parent = spawn(m, "n1");
  const Uuid child = spawn(m, "n2", parent);
  const Uuid missing_parent = Uuid::new_v4();
  const Uuid orphan = spawn(m, "n3", missing_parent);

  const auto record = m.get_record(child);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, State::pending());
  EXPECT_EQ(record->node_id, "n2");
  EXPECT_EQ(record->spec_id, "spec-n2");
  EXPECT_EQ(record->agent_id, child);
  EXPECT_EQ(record->parent_id, parent);
  EXPECT_EQ(record->terminated_at, std::nullopt);
  EXPECT_EQ(record->agent_id.version(), 4);
  // The link is stored on both sides: the child names its parent, and spawning it also extends the
  // parent's list of children.
  EXPECT_EQ(m.get_record(parent)->children, std::vector<Uuid>{child});
  EXPECT_EQ(m.get_record(orphan)->parent_id, missing_parent);  // kept, nothing fails
  EXPECT_EQ(m.get_record(Uuid::new_v4()), std::nullopt);
  EXPECT_EQ(m.count_total(), 3u);
  // Pending agents already count as active, although none of the three has run.
  EXPECT_EQ(m.count_active(), 3u);
}

TEST(AgentLifecycle, NodeGetsOneAgentPerRunAndEveryRunSpawnsAfresh) {
  AgentLifecycleManager m;
  const Uuid first = spawn(m, "n1");
  // Completing the agent first shows that a node stays taken for the whole run; the end of its
  // agent does not free it.
  ASSERT_TRUE(m.transition(first, State::completed()));
  auto again = m.spawn_for_node("n1", "spec", std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "governance violation: node 'n1' already has an assigned agent");
  EXPECT_EQ(m.count_total(), 1u);  // nothing inserted

  // A second run of the same plan: the same node ids spawn again, earlier records stay.
  const NodeNamespace run2 = m.begin_run();
  EXPECT_EQ(m.current_run(), run2);
  auto second = m.spawn_for_node("n1", "spec", std::nullopt);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_NE(*second, first);
  EXPECT_TRUE(m.spawn_for_node("n2", "spec"));
  // This is refused because the call without a namespace already took n1 in run2, which proves
  // that such calls use the current run.
  EXPECT_FALSE(m.spawn_for_node(run2, "n1", "spec"));
  // The three records are the first run's n1 and the second run's n1 and n2; the refused spawns
  // added none.
  EXPECT_EQ(m.count_total(), 3u);
  EXPECT_EQ(m.get_record(first)->state, State::completed());

  // Runs that share one manager each keep their own namespace.
  const NodeNamespace run3 = m.begin_run();
  const NodeNamespace run4 = m.begin_run();
  EXPECT_NE(run3, run4);
  // An older namespace stays usable after a newer run has begun, and each remembers its own nodes,
  // so n1 is accepted once in both.
  EXPECT_TRUE(m.spawn_for_node(run3, "n1", "spec"));
  EXPECT_TRUE(m.spawn_for_node(run4, "n1", "spec"));
  EXPECT_FALSE(m.spawn_for_node(run3, "n1", "spec"));
}

TEST(AgentLifecycle, LimitCountsOnlyActiveAgents) {
  AgentLifecycleManager m;
  m.set_max_agents(2);
  const Uuid a = spawn(m, "a");
  spawn(m, "b");
  // A running agent and a pending one both use up the limit, so moving a to Running frees nothing.
  ASSERT_TRUE(m.transition(a, State::running()));
  auto refused = m.spawn_for_node("c", "spec");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "max agents exceeded: limit 2, currently active 2");
  EXPECT_EQ(m.count_total(), 2u);
  ASSERT_TRUE(m.transition(a, State::completed()));
  // Completing a leaves one active agent, so there is room again. It also shows that the refused
  // attempt did not claim node c, or this spawn would fail as already assigned.
  EXPECT_TRUE(m.spawn_for_node("c", "spec"));

  // Zero means that no agent may be spawned, not that the limit is off. Lowering it leaves the two
  // active agents alone and affects new spawns only.
  m.set_max_agents(0);
  auto none = m.spawn_for_node("d", "spec");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "max agents exceeded: limit 0, currently active 2");
}

TEST(AgentLifecycle, TransitionsFreeAmongActiveStatesFinalOnceTerminal) {
  struct Case {
    std::vector<State> path;  // from Pending
    State next;
    std::string error;  // after "agent {id} ", empty when the move is allowed
  };
  // The allowed rows include skipping Running altogether, going back from Waiting to Pending, and
  // moving to the state already held. A terminal state refuses even a move to its own kind, so the
  // first termination reason is kept.
  const std::vector<Case> cases = {
      {{}, State::completed(), ""},
      {{State::waiting()}, State::pending(), ""},
      {{State::running()}, State::running(), ""},
      {{State::failed("boom")}, State::running(), "is in terminal state Failed, cannot transition to Running"},
      {{State::completed()}, State::running(), "is in terminal state Completed, cannot transition to Running"},
      {{State::terminated("stop")}, State::terminated("again"),
       "is in terminal state Terminated, cannot transition to Terminated"},
  };
  for (const auto& c : cases) {
    AgentLifecycleManager m;
    const Uuid id = spawn(m, "n");
    for (const auto& step : c.path) ASSERT_TRUE(m.transition(id, step));
    // The whole record is kept for comparison, so a refused move that touched the end time or any
    // other compared field would be noticed.
    const auto before = m.get_record(id);
    auto moved = m.transition(id, c.next);
    if (c.error.empty()) {
      ASSERT_TRUE(moved);
      EXPECT_EQ(m.get_record(id)->state, c.next);
      // The end time is set for every terminal state, Completed included, not just for Terminated.
      EXPECT_EQ(m.get_record(id)->terminated_at.has_value(), c.next.is_terminal());
    } else {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().to_string(), "invalid state transition: agent " + id.to_string() + " " + c.error);
      EXPECT_EQ(m.get_record(id), before);
    }
  }
  AgentLifecycleManager m;
  const Uuid ghost = Uuid::new_v4();
  EXPECT_EQ(m.transition(ghost, State::running()).error().to_string(),
            "agent instance not found: " + ghost.to_string());
  EXPECT_EQ(m.terminate(ghost, "x").error().to_string(), "agent instance not found: " + ghost.to_string());
}

TEST(AgentLifecycle, TerminateEndsActiveDescendantsBreadthFirst) {
  AgentLifecycleManager m;
  const Uuid root = spawn(m, "root");
  const Uuid a = spawn(m, "a", root);
  const Uuid b = spawn(m, "b", root);
  const Uuid c = spawn(m, "c", a);
  ASSERT_TRUE(m.transition(b, State::failed("broke")));

  auto listed = m.terminate(root, "budget");
  ASSERT_TRUE(listed);
  // The list leaves out the root itself and goes level by level, so c, the child of a, follows b.
  // It also contains b, which had already failed and is not changed.
  EXPECT_EQ(*listed, (std::vector<Uuid>{a, b, c}));
  EXPECT_EQ(m.get_record(root)->state, State::terminated("budget"));
  // Descendants carry the reason of the agent that was terminated, even two levels down: c names
  // the root and not its direct parent a.
  const std::string cascade = "cascade: parent " + root.to_string() + " terminated: budget";
  EXPECT_EQ(m.get_record(a)->state, State::terminated(cascade));
  EXPECT_EQ(m.get_record(c)->state, State::terminated(cascade));
  EXPECT_EQ(m.get_record(b)->state, State::failed("broke"));  // terminal ones stay as they were
  // One termination stamps the whole subtree with a single time.
  EXPECT_EQ(m.get_record(a)->terminated_at, m.get_record(root)->terminated_at);
  EXPECT_EQ(m.count_active(), 0u);
  EXPECT_EQ(m.count_total(), 4u);
  EXPECT_EQ(m.records().size(), 4u);  // ended agents stay

  // A leaf, and an already completed agent whose child is still running.
  EXPECT_EQ(m.terminate(c, "again")->size(), 0u);
  const Uuid done = spawn(m, "done");
  const Uuid busy = spawn(m, "busy", done);
  ASSERT_TRUE(m.transition(done, State::completed()));
  EXPECT_EQ(*m.terminate(done, "tidy"), std::vector<Uuid>{busy});
  // Terminating an agent that has already ended still reaches its active children, but its own
  // final state is not overwritten.
  EXPECT_EQ(m.get_record(done)->state, State::completed());
  EXPECT_EQ(m.get_record(busy)->state.kind, State::Kind::Terminated);
}

TEST(AgentLifecycle, EightThreadsSpawnEveryNodeOnceAndLoseNoRecord) {
  AgentLifecycleManager m;
  constexpr int kThreads = 8;
  constexpr int kNodes = 200;
  std::atomic<int> spawned{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Every thread tries every node; exactly one wins each, the rest are refused.
      for (int n = 0; n < kNodes; ++n) {
        // The manager keeps its default limit here, which must leave room for 200 active agents,
        // or the threads would be refused for another reason than a taken node.
        auto id = m.spawn_for_node("node-" + std::to_string(n), "spec");
        if (id) {
          spawned.fetch_add(1);
          (void)m.transition(*id, State::running());
        } else {
          refused.fetch_add(1);
        }
        (void)m.active_agents();
      }
    });
  }
  // The threads use the manager and the counters by reference, so they must be joined before the
  // totals are read and before those locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(spawned.load(), kNodes);
  // Eight threads make 1600 attempts for 200 nodes, so 200 succeed and 1400 are refused.
  EXPECT_EQ(refused.load(), (kThreads - 1) * kNodes);
  EXPECT_EQ(m.count_total(), static_cast<std::size_t>(kNodes));
  EXPECT_EQ(m.active_agents().size(), static_cast<std::size_t>(kNodes));
}

TEST(CascadeManager, RecordsSourceThenDescendants) {
  auto lifecycle = std::make_shared<AgentLifecycleManager>();
  CascadeManager cascades(lifecycle);
  const Uuid root = spawn(*lifecycle, "root");
  const Uuid a = spawn(*lifecycle, "a", root);
  const Uuid b = spawn(*lifecycle, "b", root);
  const Uuid c = spawn(*lifecycle, "c", a);
  const Uuid leaf = spawn(*lifecycle, "leaf");

  auto first = cascades.trigger_cascade(root, kDerelictionCritical, "duty missed");
  ASSERT_TRUE(first);
  // The event puts the source first and then the list the lifecycle returned, which by itself
  // would not contain the root.
  EXPECT_EQ(first->affected_agents, (std::vector<Uuid>{root, a, b, c}));
  EXPECT_EQ(first->source_agent, root);
  EXPECT_EQ(first->reason, "duty missed");
  EXPECT_EQ(first->trigger, kDerelictionCritical);
  EXPECT_EQ(first->budget_reclaimed_microdollars, 0u);
  EXPECT_EQ(first->id.version(), 4);
  EXPECT_EQ(lifecycle->get_record(c)->state.kind, State::Kind::Terminated);

  auto second = cascades.trigger_cascade(root, kManualOverride, "again");
  ASSERT_TRUE(second);  // already terminal: still recorded
  // The lists match because the lifecycle also reports descendants that have already ended. Each
  // trigger is an event of its own, with a new id.
  EXPECT_EQ(second->affected_agents, first->affected_agents);
  EXPECT_NE(second->id, first->id);
  EXPECT_EQ(cascades.trigger_cascade(leaf, kManualOverride, "x")->affected_agents, std::vector<Uuid>{leaf});

  const Uuid ghost = Uuid::new_v4();
  auto failed = cascades.trigger_cascade(ghost, kManualOverride, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "cascade failed: failed to terminate agent " + ghost.to_string() +
                                            ": agent instance not found: " + ghost.to_string());
  const auto events = cascades.events();
  // Two cascades on the root and one on the leaf are stored; the failed one for the unknown agent
  // leaves no event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], *first);
  EXPECT_EQ(events[1], *second);
}

TEST(CascadeManager, EightThreadsRecordEveryCascade) {
  auto lifecycle = std::make_shared<AgentLifecycleManager>();
  CascadeManager cascades(lifecycle);
  std::vector<Uuid> roots;
  for (int i = 0; i < 80; ++i) {
    roots.push_back(spawn(*lifecycle, "r" + std::to_string(i)));
    spawn(*lifecycle, "c" + std::to_string(i), roots.back());
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes roots t, t + 8, t + 16 and so on, ten each, so no root is cascaded twice. A
      // failing ASSERT here leaves only this lambda, not the test.
      for (std::size_t i = t; i < roots.size(); i += 8) ASSERT_TRUE(cascades.trigger_cascade(roots[i], kManualOverride, "stop"));
    });
  }
  for (auto& th : threads) th.join();
  const auto events = cascades.events();
  ASSERT_EQ(events.size(), roots.size());
  // Counting distinct sources catches an event stored twice in place of another, which the number
  // of events alone would not show.
  std::set<Uuid> sources;
  for (const auto& e : events) {
    sources.insert(e.source_agent);
    // Each cascade covers the root and its one child.
    EXPECT_EQ(e.affected_agents.size(), 2u);
  }
  EXPECT_EQ(sources.size(), roots.size());
  EXPECT_EQ(lifecycle->count_active(), 0u);
}

}  // namespace
}  // namespace verided::pellix::agents
