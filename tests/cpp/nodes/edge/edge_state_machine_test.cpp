// The process-wide machine table through EdgeStateMachineNode: definition checks, moves
// with and without a transition list, reset, listing, sharing between nodes, and many
// threads moving one machine at once. Every test names machines of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "nodes/edge/edge_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::edge {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

// Drives the state machine node by operation name and checks the machines it keeps between calls.
// `Machines` holds one factory and one node; `op` adds the operation and machine id to the inputs
// and expects success, `move` is `op` for a transition, and `call` passes inputs untouched for
// refusals and for listing. Machines live in a table shared by all nodes of the process, so a
// definition made through one `Machines` is visible through another and outlasts both. A machine
// has to be defined before it can be moved, read or reset.
struct Machines {
  // Must stay declared above `node`: members are initialised in declaration order, and the node is
  // made from this factory.
  std::unique_ptr<workflow::NodeFactory> factory = edge_state_machine_factory();
  std::unique_ptr<workflow::Node> node = nodes::testing::make_node(*factory);
  workflow::NodeResult call(ValueMap inputs) const { return nodes::testing::run(*node, std::move(inputs)); }
  // Success here means the node returned outputs. A move the machine refuses also passes, because
  // it comes back as a map with `success` false, whereas an unknown machine is an error and fails
  // the expectation.
  ValueMap op(std::string_view operation, std::string_view id, ValueMap extra = {}) const {
    extra.insert("operation", operation);
    extra.insert("machine_id", id);
    auto out = call(std::move(extra));
    // EXPECT and not ASSERT, since GoogleTest's fatal assertions return without a value and can't
    // be used in a function that returns a map.
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  ValueMap move(std::string_view id, std::string_view target) const {
    return op("transition", id, {{"target_state", target}});
  }
};

TEST(EdgeStateMachine, DefineKeepsStringStatesAndStartsInTheFirst) {
  Machines m;
  // The repeated idle is accepted, and with no `initial_state` given the first entry of the list
  // becomes the starting state.
  EXPECT_EQ(m.op("define", "sm:def", {{"states", Array{"idle", "busy", "idle"}}}),
            (ValueMap{{"machine_id", "sm:def"},
                      {"current_state", "idle"},
                      {"success", true},
                      {"message", "State machine defined successfully"}}));
  // The history starts with the initial state, so it has one entry before any move.
  EXPECT_EQ(m.op("get_state", "sm:def"), (ValueMap{{"machine_id", "sm:def"},
                                                  {"current_state", "idle"},
                                                  {"initial_state", "idle"},
                                                  {"history", Array{"idle"}},
                                                  {"success", true},
                                                  {"message", "State retrieved successfully"}}));
  // Without transitions every move between valid states is allowed, staying put included.
  EXPECT_EQ(*m.move("sm:def", "idle").find("success"), Value(true));
  EXPECT_EQ(m.move("sm:def", "busy"), (ValueMap{{"machine_id", "sm:def"},
                                               {"current_state", "busy"},
                                               {"previous_state", "idle"},
                                               {"success", true},
                                               {"message", "Transition successful"}}));
  // Staying in place is recorded like any other move: the initial idle, the move from idle to
  // idle, then busy.
  EXPECT_EQ(*m.op("get_state", "sm:def").find("history"), Value(Array{"idle", "idle", "busy"}));
  // Defining an id that already exists is not refused; it replaces the states as well as the
  // history.
  m.op("define", "sm:def", {{"states", Array{"a", "b"}}});
  EXPECT_EQ(*m.op("get_state", "sm:def").find("history"), Value(Array{"a"}));  // redefinition resets
}

TEST(EdgeStateMachine, TransitionListAndTargetChecks) {
  Machines m;
  // Once a transition list is given, only the listed pairs are allowed. Here idle to busy is
  // listed and the way back is not.
  m.op("define", "sm:list",
       {{"states", Array{"idle", "busy"}},
        {"initial_state", "idle"},
        {"transitions", Array{ValueMap{{"from", "idle"}, {"to", "busy"}}}}});
  EXPECT_EQ(*m.move("sm:list", "busy").find("current_state"), Value("busy"));
  // A refused move is an ordinary output: `success` is false, `current_state` still reads busy,
  // and there is no `previous_state` key. Callers must look at `success` and not just at whether
  // the call returned a value.
  EXPECT_EQ(m.move("sm:list", "idle"), (ValueMap{{"machine_id", "sm:list"},
                                                {"current_state", "busy"},
                                                {"success", false},
                                                {"message", "transition from 'busy' to 'idle' is not allowed"}}));
  // A target outside the state list gets a message of its own, apart from the one for a known
  // state with no transition leading to it.
  EXPECT_EQ(*m.move("sm:list", "gone").find("message"), Value("invalid target state: gone"));
  // Neither refused move left a trace in the history.
  EXPECT_EQ(*m.op("get_state", "sm:list").find("history"), Value(Array{"idle", "busy"}));
  // Reset goes from busy to idle although the transition list forbids that move, so it doesn't
  // consult the list. It still reports the state it left.
  EXPECT_EQ(m.op("reset", "sm:list"), (ValueMap{{"machine_id", "sm:list"},
                                               {"current_state", "idle"},
                                               {"previous_state", "busy"},
                                               {"success", true},
                                               {"message", "State machine reset to initial state"}}));
  // Reset starts the history again and does not append the initial state to it.
  EXPECT_EQ(*m.op("get_state", "sm:list").find("history"), Value(Array{"idle"}));
}

TEST(EdgeStateMachine, RefusesBadInputs) {
  Machines m;
  // One set of inputs and the complete error text it must produce; the texts are compared for
  // equality, so a change of wording shows up here.
  struct Case {
    ValueMap inputs;
    std::string error;
  };
  // The order of the rows matters. Each define of sm:bad is refused, and the last three rows then
  // find no such machine, which shows that a failed definition leaves nothing behind. The rows
  // also fix the order of checks: a capitalised Define is accepted as a name and fails on the
  // machine id, and a transition without a target is refused for that before the machine is looked
  // up.
  const std::vector<Case> cases{
      {{}, "missing required input: operation"},
      {{{"operation", "Define"}}, "missing required input: machine_id"},
      {{{"operation", "defne"}}, "invalid input 'operation': expected one of \"define\", \"transition\", \"get_state\", \"reset\", \"list\", got \"defne\" (did you mean \"define\"?)"},
      {{{"operation", "define"}}, "missing required input: machine_id"},
      {{{"operation", "define"}, {"machine_id", "sm:bad"}}, "missing required input: states"},
      {{{"operation", "define"}, {"machine_id", "sm:bad"}, {"states", "idle"}},
       "invalid input 'states': expected an array of strings, got a string (value not shown)"},
      {{{"operation", "define"}, {"machine_id", "sm:bad"}, {"states", Array{}}},
       "invalid input 'states': expected non-empty array of states, got empty array"},
      {{{"operation", "define"}, {"machine_id", "sm:bad"}, {"states", Array{"idle", 2}}},
       "invalid input 'states[1]': expected a string, got an integer (value not shown)"},
      // A transition that cannot be read would leave every move allowed: it is refused.
      {{{"operation", "define"}, {"machine_id", "sm:bad"}, {"states", Array{"a", "b"}}, {"transitions", Array{1}}},
       "invalid input 'transitions[0]': expected an object with `from` and `to`, got an integer (value not shown)"},
      {{{"operation", "define"},
        {"machine_id", "sm:bad"},
        {"states", Array{"a", "b"}},
        {"transitions", Array{ValueMap{{"from", "a"}, {"to", "b"}}, ValueMap{{"from", "a"}, {"To", "b"}}}}},
       "invalid input 'transitions[1].To': expected a member of transitions[1], one of [\"from\", \"to\"], got a "
       "member it does not declare (did you mean \"to\"?)"},
      {{{"operation", "define"},
        {"machine_id", "sm:bad"},
        {"states", Array{"a", "b"}},
        {"transitions", Array{ValueMap{{"from", "a"}}}}},
       "missing required input: transitions[0].to"},
      {{{"operation", "define"},
        {"machine_id", "sm:bad"},
        {"states", Array{"a", "b"}},
        {"transitions", Array{ValueMap{{"from", 1}, {"to", "b"}}}}},
       "invalid input 'transitions[0].from': expected a string, got an integer (value not shown)"},
      {{{"operation", "define"}, {"machine_id", "sm:bad"}, {"states", Array{"a"}}, {"transitions", "a->b"}},
       "invalid input 'transitions': expected an array, got a string (value not shown)"},
      {{{"operation", "define"}, {"machine_id", "sm:bad"}, {"states", Array{"idle", "busy"}}, {"initial_state", "stopped"}},
       "invalid input 'initial_state': expected one of: idle, busy, got stopped"},
      {{{"operation", "transition"}, {"machine_id", "sm:bad"}}, "missing required input: target_state"},
      {{{"operation", "transition"}, {"machine_id", "sm:bad"}, {"target_state", "x"}},
       "node execution failed: state machine 'sm:bad' not found"},
      {{{"operation", "reset"}, {"machine_id", "sm:bad"}}, "node execution failed: state machine 'sm:bad' not found"},
      {{{"operation", "get_state"}, {"machine_id", "sm:bad"}}, "node execution failed: state machine 'sm:bad' not found"},
  };
  // Uses `call` because `op` would report each expected refusal as a failure.
  for (const Case& k : cases) EXPECT_EQ(error_of(m.call(k.inputs)), k.error);
}

TEST(EdgeStateMachine, MachinesAreSharedListedAndMovedAtomically) {
  // Two separate factories and nodes, so anything they have in common must come from the shared
  // table.
  Machines one, other;
  one.op("define", "sm:shared", {{"states", Array{"a", "b"}}});
  // The previous state a was set through the first node and is read back through the second.
  EXPECT_EQ(*other.move("sm:shared", "b").find("previous_state"), Value("a"));
  // Listing takes no machine id, so it bypasses `op`, which would add one.
  auto listed = other.call({{"operation", "list"}}).value();
  const Array& ids = listed.find("machines")->as_array();
  // Searches for the one id instead of comparing the whole list, because machines defined by other
  // tests in the same process may be in the table too.
  EXPECT_NE(std::ranges::find(ids, Value("sm:shared")), ids.end());
  EXPECT_EQ(*listed.find("message"), Value("Listed all state machines"));

  // Strict alternation a<->b: two threads racing on the same move can't both succeed.
  one.op("define", "sm:race",
         {{"states", Array{"a", "b"}},
          {"transitions", Array{ValueMap{{"from", "a"}, {"to", "b"}}, ValueMap{{"from", "b"}, {"to", "a"}}}}});
  // Counts successful moves across the threads; it is atomic because they increment it
  // concurrently.
  std::atomic<int> moved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Even threads ask for b and odd ones for a, 800 attempts in all. Asking for the state the
      // machine is already in is refused, as neither a to a nor b to b is listed, so such attempts
      // are not counted.
      for (int i = 0; i < 100; ++i)
        if (one.move("sm:race", t % 2 ? "a" : "b").find("success")->as_bool()) ++moved;
    });
  // All threads must have finished before the count and the history are read, or the two could be
  // taken at different moments.
  for (auto& th : threads) th.join();
  const Array history = one.op("get_state", "sm:race").find("history")->as_array();
  // Each successful move adds one entry, and the extra one is the initial state: 500 counted moves
  // would mean 501 entries. A lost append would break this.
  EXPECT_EQ(history.size(), static_cast<std::size_t>(moved.load()) + 1);
  // The size check can't reveal two threads both taking a to b, since that adds two entries and
  // counts two moves. It would leave b next to b, which this loop catches.
  for (std::size_t i = 1; i < history.size(); ++i) EXPECT_NE(history[i], history[i - 1]);
}

}  // namespace
}  // namespace verided::nodes::edge
