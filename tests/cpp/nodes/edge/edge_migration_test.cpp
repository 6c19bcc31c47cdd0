// The process-wide migration store through EdgeMigrationNode: the stage path of every
// strategy, refused changes, rollback and complete, status and list, input errors, and
// concurrent starts of one record. Records are found by their fresh ids, so tests never
// meet each other's records.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

// Plans migrations through EdgeMigrationNode and then moves each record by the id that plan
// returned. Status gives the current state and the history of states passed through, which the
// tests use to tell a change that happened from one that was refused. A refused change is a normal
// output with success false, while bad inputs and unknown ids are node errors and go through call.
// Records live outside the node, so a second Migrations can list what the first one planned, and
// eight threads can compete to start one record.
struct Migrations {
  // Has to come before node, which is made from it during member initialization.
  std::unique_ptr<workflow::NodeFactory> factory = edge_migration_factory();
  std::unique_ptr<workflow::Node> node = nodes::testing::make_node(*factory);
  workflow::NodeResult call(ValueMap inputs) const { return nodes::testing::run(*node, std::move(inputs)); }
  // Only an error of the node counts as a failure here. An output with success false passes
  // through for the caller to check.
  ValueMap ok(ValueMap inputs) const {
    auto out = call(std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // The optional inputs, such as strategy or canary_percent, come in through extra. The returned
  // id is the only handle to the record.
  std::string plan(ValueMap extra = {}) const {
    extra.insert("operation", "plan");
    extra.insert("source", "edge-a");
    extra.insert("target", "edge-b");
    return ok(std::move(extra)).find("migration_id")->as_string().str();
  }
  ValueMap op(std::string_view operation, const std::string& id) const {
    return ok({{"operation", operation}, {"migration_id", Value(id)}});
  }
  std::string state(const std::string& id) const { return op("status", id).find("state")->as_string().str(); }
};

TEST(EdgeMigration, EachStrategyAdvancesAlongItsOwnPath) {
  Migrations m;
  // Cold stops the source and has no switching step, blue_green has no transfer, and canary
  // switches before it validates. Every path begins with "planned", the state a record has before
  // its first advance.
  const std::vector<std::pair<std::string, Array>> paths{
      {"live", {"planned", "in_progress", "transferring", "validating", "switching", "completed"}},
      {"cold", {"planned", "in_progress", "source_stopped", "transferring", "validating", "completed"}},
      {"blue_green", {"planned", "in_progress", "validating", "switching", "completed"}},
      {"canary", {"planned", "in_progress", "switching", "validating", "completed"}},
  };
  for (const auto& [strategy, path] : paths) {
    const std::string id = m.plan({{"strategy", Value(strategy)}});
    // Begins at 1 because entry 0 is already the current state. The six states of "live" therefore
    // take five advances, and the first of them leaves "planned" without a separate start.
    for (std::size_t i = 1; i < path.size(); ++i) {
      auto out = m.op("advance", id);
      EXPECT_EQ(out, (ValueMap{{"migration_id", Value(id)},
                               {"state", path[i]},
                               {"previous_state", path[i - 1]},
                               {"success", true},
                               {"message", Value("Advanced to " + path[i].as_string().str())}}));
    }
    // At the end of the path an advance is refused: the state is unchanged and there is no
    // previous_state field.
    EXPECT_EQ(m.op("advance", id), (ValueMap{{"migration_id", Value(id)},
                                             {"state", "completed"},
                                             {"success", false},
                                             {"message", "Cannot advance from state 'completed'"}}));
    // The history must equal the path exactly, so the refused advance above has left no entry.
    EXPECT_EQ(*m.op("status", id).find("history"), Value(path)) << strategy;
  }
}

TEST(EdgeMigration, PlanStatusAndTheRefusedChanges) {
  Migrations m;
  // 100 is the upper end of the allowed range, and the percentage is accepted although the
  // strategy is the default "live".
  const std::string id = m.plan({{"canary_percent", 100}});
  EXPECT_TRUE(core::Uuid::parse(id).has_value());
  EXPECT_EQ(m.op("status", id), (ValueMap{{"migration_id", Value(id)},
                                          {"state", "planned"},
                                          {"strategy", "live"},
                                          {"source", "edge-a"},
                                          {"target", "edge-b"},
                                          {"history", Array{"planned"}},
                                          {"canary_percent", 100},
                                          {"success", true},
                                          {"message", "Migration is in state 'planned'"}}));
  // A share outside 0-100 is refused, never cut to the nearest end.
  for (const std::int64_t outside : {std::int64_t{250}, std::int64_t{-5}})
    EXPECT_EQ(error_of(m.call({{"operation", "plan"}, {"source", "a"}, {"target", "b"}, {"canary_percent", outside}})),
              fmt::format("invalid input 'canary_percent': expected an integer from 0 to 100, got {}", outside));
  // A float is refused even when it holds a whole number that would be in range.
  EXPECT_EQ(error_of(m.call({{"operation", "plan"}, {"source", "a"}, {"target", "b"}, {"canary_percent", 50.0}})),
            "invalid input 'canary_percent': expected an integer from 0 to 100, got a float (value not shown)");
  // The lower end, 0, is allowed and must be reported as given, not treated as unset.
  EXPECT_EQ(*m.op("status", m.plan({{"canary_percent", 0}})).find("canary_percent"), Value(0));

  EXPECT_EQ(*m.op("start", id).find("message"), Value("Migration started"));
  // A second start is refused and reports the state the record is already in.
  EXPECT_EQ(m.op("start", id), (ValueMap{{"migration_id", Value(id)},
                                         {"state", "in_progress"},
                                         {"success", false},
                                         {"message", "Cannot start migration in state 'in_progress'"}}));
  EXPECT_EQ(*m.op("rollback", id).find("message"), Value("Migration rolled back to source"));
  // Unlike start, a rollback may be repeated. The second one succeeds as well and is recorded
  // again.
  EXPECT_EQ(*m.op("rollback", id).find("success"), Value(true));
  // A migration that was rolled back cannot be advanced any more, but the next line shows that it
  // can still be completed.
  EXPECT_EQ(*m.op("advance", id).find("success"), Value(false));
  EXPECT_EQ(*m.op("complete", id).find("message"), Value("Migration completed"));
  // Completed is final for a rollback.
  EXPECT_EQ(m.op("rollback", id), (ValueMap{{"migration_id", Value(id)},
                                            {"state", "completed"},
                                            {"success", false},
                                            {"message", "Cannot rollback a completed migration"}}));
  // Five entries for the plan and the four changes that succeeded, with "rolled_back" twice. The
  // refused start, advance and rollback are absent.
  EXPECT_EQ(*m.op("status", id).find("history"),
            Value(Array{"planned", "in_progress", "rolled_back", "rolled_back", "completed"}));

  // Another node sees the record in its list.
  Migrations other;
  auto listed = other.ok({{"operation", "list"}});
  bool found = false;
  // The record is picked out by id because the list also holds records from other plans. The
  // comparison shows that a list entry is shorter than a status, without the history or the
  // percentage.
  for (const Value& entry : listed.find("migrations")->as_array())
    if (*entry.as_object().find("id") == Value(id)) {
      found = true;
      EXPECT_EQ(entry, (Value(ValueMap{{"id", Value(id)},
                                       {"source", "edge-a"},
                                       {"target", "edge-b"},
                                       {"strategy", "live"},
                                       {"state", "completed"}})));
    }
  // Needed because the loop checks nothing when the record is missing from the list.
  EXPECT_TRUE(found);
  EXPECT_GE(listed.find("count")->as_integer(), 2);  // this test's plans, and any an earlier test left
  EXPECT_EQ(*listed.find("message"), Value("Listed all migrations"));
}

TEST(EdgeMigration, RefusesBadInputsAndUnknownIds) {
  Migrations m;
  struct Case {
    ValueMap inputs;
    std::string error;
  };
  // Plan reports a missing source or target by name, and a mistyped strategy gets a suggestion in
  // the same way as an operation. An id of the right kind that belongs to no record fails the
  // node, unlike a change refused because of its state.
  const std::vector<Case> cases{
      {{}, "missing required input: operation"},
      {{{"operation", "pause"}},
       "invalid input 'operation': expected one of \"plan\", \"start\", \"advance\", \"rollback\", \"complete\", \"status\", \"list\", got \"pause\""},
      {{{"operation", "plan"}, {"target", "b"}}, "missing required input: source"},
      {{{"operation", "plan"}, {"source", "a"}}, "missing required input: target"},
      {{{"operation", "plan"}, {"source", "a"}, {"target", "b"}, {"strategy", "Lvie"}},
       "invalid input 'strategy': expected one of \"live\", \"cold\", \"blue_green\", \"canary\", got \"Lvie\" (did you mean \"live\"?)"},
      {{{"operation", "start"}, {"migration_id", 5}}, "invalid input 'migration_id': expected a string, got an integer (value not shown)"},
      {{{"operation", "complete"}, {"migration_id", "nope"}}, "node execution failed: migration 'nope' not found"},
      {{{"operation", "status"}, {"migration_id", "nope"}}, "node execution failed: migration 'nope' not found"},
  };
  for (const Case& k : cases) EXPECT_EQ(error_of(m.call(k.inputs)), k.error);
}

TEST(EdgeMigration, OnlyOneOfManyConcurrentStartsSucceeds) {
  Migrations m;
  const std::string id = m.plan();
  // Atomic because several threads may raise it at the same time.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // The threads that lose still get a normal output, so ok records no failure for them and
      // only the success flag separates them from the winner.
      if (m.op("start", id).find("success")->as_bool()) ++started;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(started.load(), 1);
  // A single "in_progress" shows that the seven refused starts did not touch the record.
  EXPECT_EQ(*m.op("status", id).find("history"), Value(Array{"planned", "in_progress"}));
}

}  // namespace
}  // namespace verided::nodes::edge
