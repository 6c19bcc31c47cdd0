// The race condition and deadlock detectors: both analyses of a trace and their scores,
// the cycle search's order and shapes, malformed inputs, the registered records, and a
// wait chain far longer than any thread's stack could recurse through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/monitoring/monitoring_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::monitoring {
namespace {

using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

// Feeds hand-made traces and wait edges to the two detectors and compares whole reports, order
// included. This helper builds a new node for each run, so no state carries over between cases.
// The detect functions on top of it unpack a successful result into plain structs, whereas tests
// of refused input call it directly and read the error. The closing tests cover a very long wait
// chain and the parameters each detector declares.
workflow::NodeResult run_node(const workflow::NodeFactory& factory, ValueMap inputs) {
  auto node = nodes::testing::make_node(factory);
  // A node that could not be created becomes an ordinary error, so the caller's expectation fails
  // instead of a null pointer being dereferenced.
  if (node == nullptr) return std::unexpected(workflow::NodeError::internal("not created"));
  return nodes::testing::run(*node, std::move(inputs));
}

std::vector<std::string> strings_of(const Value& array) {
  std::vector<std::string> out;
  // The texts are copied, so the returned list stays valid after the node's result is gone.
  for (const Value& v : array.as_array()) out.push_back(v.as_string().str());
  return out;
}

// ---- race conditions ----

Value event(std::string thread, std::string op, std::string resource, std::int64_t ts) {
  // All four members are always set, which makes the event well formed as long as the operation is
  // a known word. Events with missing or wrong members are written out by hand in the tests that
  // need them.
  return Value(ValueMap{{"thread_id", Value(thread)}, {"operation", Value(op)}, {"resource", Value(resource)}, {"timestamp", Value(ts)}});
}

// The first thread and timestamp belong to the access that comes earlier in the trace, even if its
// timestamp is the larger one.
struct Race {
  std::string resource, thread1, thread2;
  std::int64_t ts1, ts2;
  // Memberwise equality lets whole lists be compared, so a wrong order, an extra pair or swapped
  // threads all fail.
  friend bool operator==(const Race&, const Race&) = default;
};

// GoogleTest prints a race through this operator when a comparison fails, for example x:A@9/B@2.
std::ostream& operator<<(std::ostream& os, const Race& r) {
  return os << r.resource << ":" << r.thread1 << "@" << r.ts1 << "/" << r.thread2 << "@" << r.ts2;
}

struct RaceReport {
  bool detected = false;
  std::vector<Race> races;
  // No expected score is negative, so a report left at its defaults by a failed run cannot pass a
  // score check.
  double score = -1;
};

RaceReport detect_races(core::Array trace, Value analysis = Value()) {
  ValueMap inputs{{"execution_trace", Value(std::move(trace))}};
  // A null analysis is left out of the inputs, which makes the detector use its default.
  if (!analysis.is_null()) inputs.insert("analysis_type", std::move(analysis));
  auto out = run_node(*race_condition_detector_factory(), std::move(inputs));
  // EXPECT is used because ASSERT needs a function returning void. The early return below then
  // avoids reading outputs that do not exist.
  EXPECT_TRUE(out) << error_of(out);
  RaceReport report;
  if (!out) return report;
  // The exact number of outputs is part of the check, so an added output has to be reflected here.
  EXPECT_EQ(out->size(), 3u);
  report.detected = out->find("races_detected")->as_bool();
  report.score = out->find("confidence_score")->as_float();
  for (const Value& r : out->find("race_conditions")->as_array()) {
    const ValueMap& m = r.as_object();
    report.races.push_back({m.find("resource")->as_string().str(), m.find("thread1")->as_string().str(),
                            m.find("thread2")->as_string().str(), m.find("timestamp1")->as_integer(),
                            m.find("timestamp2")->as_integer()});
  }
  return report;
}

TEST(RaceConditionDetector, HappensBeforeReportsEveryConflictingPairInTraceOrder) {
  struct Case {
    const char* name;
    core::Array trace;
    std::vector<Race> races;
    // With races the expected score is 0.5 + 0.5 * pairs / events: one pair in two events gives
    // 0.75, and so do three pairs in six. Without races it is events / 100, so a single event
    // gives 0.01.
    double score;
  };
  // A pair needs two threads on one resource and is not formed by two reads. In the case with
  // three writes, A's write pairs with each of B's, but B's two do not pair with each other. Byte
  // order puts the resource A before a and b, although its events come last in the trace.
  const std::vector<Case> cases = {
      {"empty", {}, {}, 0.0},
      {"single event", {event("A", "write", "x", 1)}, {}, 0.01},
      // Trace order decides the first access, not the timestamps.
      {"write then read", {event("A", "write", "x", 9), event("B", "read", "x", 2)}, {{"x", "A", "B", 9, 2}}, 0.75},
      {"one writer, two writes of another",
       {event("A", "write", "x", 1), event("B", "write", "x", 2), event("B", "modify", "x", 3)},
       {{"x", "A", "B", 1, 2}, {"x", "A", "B", 1, 3}},
       0.5 + 0.5 * 2.0 / 3.0},
      {"two readers", {event("A", "read", "x", 1), event("B", "read", "x", 2)}, {}, 0.02},
      {"one thread writing twice", {event("A", "write", "x", 1), event("A", "write", "x", 2)}, {}, 0.02},
      {"capitalised Write is a write", {event("A", "Write", "x", 1), event("B", "read", "x", 2)}, {{"x", "A", "B", 1, 2}},
       0.75},
      // Lock events are accesses like any other in this analysis.
      {"lock against write", {event("A", "lock", "m", 1), event("B", "write", "m", 2)}, {{"m", "A", "B", 1, 2}}, 0.75},
      {"resources in byte order",
       {event("A", "write", "b", 1), event("B", "read", "b", 2), event("A", "write", "a", 3), event("B", "read", "a", 4),
        event("A", "write", "A", 5), event("B", "read", "A", 6)},
       {{"A", "A", "B", 5, 6}, {"a", "A", "B", 3, 4}, {"b", "A", "B", 1, 2}},
       0.75},
  };
  for (const Case& c : cases) {
    // No analysis is named, so these cases also pin down what the default one reports.
    const RaceReport report = detect_races(c.trace);
    EXPECT_EQ(report.races, c.races) << c.name;
    EXPECT_EQ(report.detected, !c.races.empty()) << c.name;
    // Allows for rounding in the last places, since a value such as 2.0 / 3.0 has no exact binary
    // form.
    EXPECT_DOUBLE_EQ(report.score, c.score) << c.name;
  }
}

TEST(RaceConditionDetector, LockBasedSparesPairsMadeUnderLocks) {
  struct Case {
    const char* name;
    core::Array trace;
    std::vector<Race> races;
  };
  // A pair is spared only if both threads hold some lock at their access. In the double-lock case
  // A holds nothing after its single unlock, so its write races although B holds n. A stray unlock
  // is ignored and leaves no debt: B's later lock of m still protects its read.
  const std::vector<Case> cases = {
      // Any lock protects, whatever its name.
      {"both under different locks",
       {event("A", "lock", "m1", 1), event("A", "write", "x", 2), event("B", "lock", "m2", 3), event("B", "write", "x", 4)},
       {}},
      {"one side unprotected",
       {event("A", "lock", "m1", 1), event("A", "write", "x", 2), event("B", "write", "x", 4)},
       {{"x", "A", "B", 2, 4}}},
      // One unlock drops every hold of the name.
      {"locked twice, unlocked once",
       {event("A", "lock", "m", 1), event("A", "lock", "m", 2), event("A", "unlock", "m", 3), event("A", "write", "x", 4),
        event("B", "lock", "n", 5), event("B", "write", "x", 6)},
       {{"x", "A", "B", 4, 6}}},
      {"unlock by a thread that never locked",
       {event("B", "unlock", "m", 1), event("A", "lock", "m", 2), event("A", "write", "x", 3), event("B", "lock", "m", 4),
        event("B", "read", "x", 5)},
       {}},
      // Lock events are not accesses here, so they race with nothing.
      {"lock against write", {event("A", "lock", "m", 1), event("B", "write", "m", 2)}, {}},
  };
  for (const Case& c : cases) {
    const RaceReport report = detect_races(c.trace, Value("lock_based"));
    EXPECT_EQ(report.races, c.races) << c.name;
  }
  // The score still counts the lock events among the events read.
  EXPECT_DOUBLE_EQ(detect_races(cases[1].trace, Value("lock_based")).score, 0.5 + 0.5 / 3.0);
}

TEST(RaceConditionDetector, TheAnalysisIsReadAsASettingWord) {
  // Chosen so that the two analyses disagree: both writes to x are made under m, so the lock-based
  // one reports nothing and the other reports the pair at 2 and 4.
  const core::Array trace = {event("A", "lock", "m", 1), event("A", "write", "x", 2), event("B", "lock", "m", 3),
                             event("B", "write", "x", 4)};
  // Capitals and a hyphen in place of the underscore make no difference to the word.
  for (Value lock_based : {Value("lock_based"), Value("LOCK_BASED"), Value("Lock-Based")})
    EXPECT_TRUE(detect_races(trace, lock_based).races.empty()) << lock_based.debug();
  // A blank may also stand for the underscore, and the null value checks that leaving the input
  // out selects this analysis.
  for (Value other : {Value("happens_before"), Value("Happens Before"), Value()})
    EXPECT_EQ(detect_races(trace, other).races, (std::vector<Race>{{"x", "A", "B", 2, 4}})) << other.debug();
  // An analysis nobody listed, or of another kind, is refused, not run as the default one.
  const auto refusal = [&](Value analysis) {
    // The trace is copied into each run, so every refusal is tested on the same valid events and
    // only the analysis can be at fault.
    return error_of(run_node(*race_condition_detector_factory(),
                             {{"execution_trace", Value(trace)}, {"analysis_type", std::move(analysis)}}));
  };
  EXPECT_EQ(refusal(Value(1)),
            "invalid input 'analysis_type': expected a string, one of \"happens_before\", \"lock_based\", got an integer "
            "(value not shown)");
  EXPECT_EQ(refusal(Value("lock_base")),
            "invalid input 'analysis_type': expected one of \"happens_before\", \"lock_based\", got \"lock_base\" "
            "(did you mean \"lock_based\"?)");
  // So is an event's operation that names none: read as a read, a misspelt write hides the race.
  core::Array misspelt = trace;
  // Only the second element of the copy changes, which is why the expected path has index 1;
  // positions count from zero.
  misspelt[1] = event("A", "wirte", "x", 2);
  EXPECT_EQ(error_of(run_node(*race_condition_detector_factory(), {{"execution_trace", Value(misspelt)}})),
            "invalid input 'execution_trace[1].operation': expected one of \"read\", \"write\", \"modify\", \"lock\", "
            "\"unlock\", got \"wirte\" (did you mean \"write\"?)");
}

TEST(RaceConditionDetector, SkipsItemsThatAreNoEventsRefusesMalformedOnesAndScoresCleanTracesByLength) {
  // Neither item is an object, so the trace counts as empty and scores 0.0 instead of 0.02.
  core::Array skipped = {Value(1), Value("write")};
  const RaceReport none = detect_races(skipped);
  EXPECT_FALSE(none.detected);
  EXPECT_DOUBLE_EQ(none.score, 0.0);
  // An item that is no object adds neither a race nor an event.
  skipped.insert(skipped.begin(), event("A", "read", "x", 1));
  skipped.push_back(event("B", "read", "x", 2));
  // Four items are passed but only two are events, hence 2 / 100.
  EXPECT_DOUBLE_EQ(detect_races(skipped).score, 0.02);

  // An event the detector cannot read is refused: dropped, the write in it could be the race.
  struct Case {
    ValueMap event;
    std::string message;
  };
  // In the case with the member thread, thread_id is missing as well, yet the undeclared member is
  // what gets reported. An empty event is reported by its thread_id, and a timestamp of 1.0 is
  // refused although it is a whole number.
  const std::vector<Case> cases{
      {{}, "missing required input: execution_trace[1].thread_id"},
      {{{"thread", "A"}, {"operation", "write"}, {"resource", "x"}, {"timestamp", 1}},
       "invalid input 'execution_trace[1].thread': expected a member of execution_trace[1], one of [\"thread_id\", "
       "\"operation\", \"resource\", \"timestamp\"], got a member it does not declare (did you mean \"thread_id\"?)"},
      {{{"thread_id", 7}, {"operation", "write"}, {"resource", "x"}, {"timestamp", 1}},
       "invalid input 'execution_trace[1].thread_id': expected a string, got an integer (value not shown)"},
      {{{"thread_id", "A"}, {"resource", "x"}, {"timestamp", 1}}, "missing required input: execution_trace[1].operation"},
      {{{"thread_id", "A"}, {"operation", "write"}, {"timestamp", 1}}, "missing required input: execution_trace[1].resource"},
      {{{"thread_id", "A"}, {"operation", "write"}, {"resource", "x"}, {"timestamp", 1.0}},
       "invalid input 'execution_trace[1].timestamp': expected an integer, got a float (value not shown)"},
      {{{"thread_id", "A"}, {"operation", "write"}, {"resource", "x"}}, "missing required input: execution_trace[1].timestamp"},
  };
  for (const Case& k : cases) {
    // A valid event comes first, so the index 1 in the messages shows that the position in the
    // trace is reported.
    core::Array trace{event("B", "write", "x", 0), Value(k.event)};
    EXPECT_EQ(error_of(run_node(*race_condition_detector_factory(), {{"execution_trace", Value(trace)}})), k.message)
        << Value(k.event).debug();
  }

  // Fifty reads give 50 / 100 = 0.5. Two hundred would give 2.0, but a trace without races scores
  // no more than 0.8. Every event has its own thread, so only the absence of writes keeps these
  // traces free of pairs.
  for (std::size_t n : {50u, 200u}) {
    core::Array reads;
    for (std::size_t i = 0; i < n; ++i) reads.push_back(event("T" + std::to_string(i), "read", "x", static_cast<std::int64_t>(i)));
    EXPECT_DOUBLE_EQ(detect_races(reads).score, n == 50 ? 0.5 : 0.8);
  }
}

TEST(RaceConditionDetector, AnAbsentTraceIsAMissingInputAndOneOfAnotherKindIsRefusedAsSuch) {
  auto factory = race_condition_detector_factory();
  // An explicit null counts as absent, while a string or an empty object is a value of the wrong
  // kind and gets the other message.
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {ValueMap{}, "missing required input: execution_trace"},
      {ValueMap{{"execution_trace", Value()}}, "missing required input: execution_trace"},
      {ValueMap{{"execution_trace", Value("x")}},
       "invalid input 'execution_trace': expected an array, got a string (value not shown)"},
      {ValueMap{{"execution_trace", Value(ValueMap{})}},
       "invalid input 'execution_trace': expected an array, got an object (value not shown)"}};
  // One factory serves all cases; each run still gets a node of its own.
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run_node(*factory, inputs)), message);
}

// ---- deadlocks ----

Value wait_edge(std::string holder, std::string waiter, std::string resource = "r") {
  // The edge means that the waiter waits for the holder, so the search follows it from waiter to
  // holder, against the order of the arguments. The resource has a default because no checked
  // output mentions it.
  return Value(ValueMap{{"holder", Value(holder)}, {"waiter", Value(waiter)}, {"resource", Value(resource)}});
}

struct DeadlockReport {
  std::vector<std::vector<std::string>> cycles;
  // Each process is listed once, sorted by bytes, however many cycles it takes part in.
  std::vector<std::string> involved;
  std::string suggestion;
  bool detected = false;
};

DeadlockReport detect_deadlocks(core::Array edges) {
  // The algorithm is deliberately spelled unlike the listed cycle_detection, so every run also
  // checks that capitals and the hyphen are accepted.
  auto out = run_node(*deadlock_detector_factory(),
                      ValueMap{{"edges", Value(std::move(edges))}, {"detection_algorithm", Value("Cycle-Detection")}});
  EXPECT_TRUE(out) << error_of(out);
  DeadlockReport report;
  if (!out) return report;
  EXPECT_EQ(out->size(), 4u);
  // The order of the cycles and of the names inside each is kept, because the tests compare both.
  for (const Value& cycle : out->find("cycles")->as_array()) report.cycles.push_back(strings_of(cycle));
  report.involved = strings_of(*out->find("involved_processes"));
  report.suggestion = out->find("resolution_suggestion")->as_string().str();
  report.detected = out->find("deadlock_detected")->as_bool();
  return report;
}

std::string suggestion_for(int processes) {
  // The number stands for distinct processes, not for cycles or for the sum of their lengths.
  return "Deadlock detected involving " + std::to_string(processes) +
         " processes. Consider releasing resources in a consistent order or using timeout-based acquisition.";
}

TEST(DeadlockDetector, ReportsOneCycleForEachArcClosingOntoThePath) {
  using Cycles = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    core::Array edges;
    Cycles cycles;
    std::vector<std::string> involved;
  };
  // Processes are numbered as they first appear, the holder of an edge before its waiter, and the
  // walk starts from the lowest number. A process's newest arc is followed first: with A waiting
  // for B and then for C, the cycle through C is listed before the one through B. An arc closes a
  // cycle only when its target is still on the current path.
  const std::vector<Case> cases = {
      {"two processes", {wait_edge("A", "B"), wait_edge("B", "A")}, {{"A", "B"}}, {"A", "B"}},
      // P1 is vertex 0, and the walk goes from each waiter to its holder.
      {"three-process ring", {wait_edge("P1", "P2"), wait_edge("P2", "P3"), wait_edge("P3", "P1")}, {{"P1", "P3", "P2"}}, {"P1", "P2", "P3"}},
      {"open chain", {wait_edge("P1", "P2"), wait_edge("P2", "P3")}, {}, {}},
      {"self wait", {wait_edge("X", "X")}, {{"X"}}, {"X"}},
      {"two separate cycles",
       {wait_edge("A", "B"), wait_edge("B", "A"), wait_edge("C", "D"), wait_edge("D", "C")},
       {{"A", "B"}, {"C", "D"}},
       {"A", "B", "C", "D"}},
      {"cycles sharing a process",
       {wait_edge("A", "B"), wait_edge("B", "A"), wait_edge("A", "C"), wait_edge("C", "A")},
       {{"A", "C"}, {"A", "B"}},
       {"A", "B", "C"}},
      // Both parallel arcs from B to A close while B is on the path.
      {"parallel arcs closing twice", {wait_edge("A", "B"), wait_edge("A", "B"), wait_edge("B", "A")}, {{"A", "B"}, {"A", "B"}}, {"A", "B"}},
      // The older parallel arc is examined after A's visit has ended.
      {"parallel arcs closing once", {wait_edge("B", "A"), wait_edge("A", "B"), wait_edge("A", "B")}, {{"B", "A"}}, {"A", "B"}},
      // X waits for A after A's visit has ended: that arc closes nothing.
      {"arc into a finished cycle", {wait_edge("A", "B"), wait_edge("B", "A"), wait_edge("A", "X")}, {{"A", "B"}}, {"A", "B"}},
      {"names in byte order", {wait_edge("b", "B"), wait_edge("B", "a"), wait_edge("a", "b")}, {{"b", "a", "B"}}, {"B", "a", "b"}},
  };
  for (const Case& c : cases) {
    const DeadlockReport report = detect_deadlocks(c.edges);
    EXPECT_EQ(report.cycles, c.cycles) << c.name;
    EXPECT_EQ(report.involved, c.involved) << c.name;
    EXPECT_EQ(report.detected, !c.cycles.empty()) << c.name;
    // The count comes from the involved list: cycles A, C and A, B make 3 processes, not 4.
    EXPECT_EQ(report.suggestion, c.cycles.empty() ? "No deadlock detected." : suggestion_for(static_cast<int>(c.involved.size())))
        << c.name;
  }
}

TEST(DeadlockDetector, ItemsThatAreNoEdgesAreSkippedAndEdgesWithoutTheirNamesRefused) {
  // None of these items is an object, and null is skipped like the others, so the result equals
  // that of an empty list.
  const DeadlockReport none = detect_deadlocks({Value(1), Value("A"), Value()});
  EXPECT_FALSE(none.detected);
  EXPECT_TRUE(none.cycles.empty());
  EXPECT_EQ(none.suggestion, "No deadlock detected.");

  // An empty name stays empty.
  const DeadlockReport empty = detect_deadlocks({wait_edge("", "")});
  // The process waits for itself, so it forms a cycle of one, and its empty name is reported like
  // any other.
  EXPECT_EQ(empty.cycles, (std::vector<std::vector<std::string>>{{""}}));

  auto factory = deadlock_detector_factory();
  // An edge without its names (or naming them under other keys) is refused: read as a
  // stand-in name it would be a self-wait, a deadlock that is not there.
  const std::vector<std::pair<Value, std::string>> refused{
      {Value(ValueMap{{"from", Value("A")}, {"to", Value("B")}}),
       "invalid input 'edges[1].from': expected a member of edges[1], one of [\"holder\", \"waiter\", \"resource\"], "
       "got a member it does not declare"},
      {Value(ValueMap{{"waiter", Value("B")}}), "missing required input: edges[1].holder"},
      {Value(ValueMap{{"holder", Value("A")}}), "missing required input: edges[1].waiter"},
      {Value(ValueMap{{"holder", Value(5)}, {"waiter", Value(true)}}),
       "invalid input 'edges[1].holder': expected a string, got an integer (value not shown)"}};
  // A valid edge precedes the bad one, so the messages must carry index 1. That edge alone closes
  // no cycle. When both names have the wrong kind, the holder is reported.
  for (const auto& [edge, message] : refused)
    EXPECT_EQ(error_of(run_node(*factory, {{"edges", Value(core::Array{wait_edge("A", "B"), edge})}})), message);
  // The algorithm is checked even though there is no edge to search.
  EXPECT_EQ(error_of(run_node(*factory, {{"edges", Value(core::Array{})}, {"detection_algorithm", Value("bankers")}})),
            "invalid input 'detection_algorithm': expected one of \"cycle_detection\", got \"bankers\"");

  EXPECT_EQ(error_of(run_node(*factory, {})), "missing required input: edges");
  EXPECT_EQ(error_of(run_node(*factory, {{"edges", Value(ValueMap{})}})),
            "invalid input 'edges': expected an array, got an object (value not shown)");
}

// A recursive walk would need a million nested frames here.
TEST(DeadlockDetector, AMillionEdgeWaitChainIsWalkedWithoutRecursion) {
  constexpr int kEdges = 1'000'000;
  // Keys and the resource text are built once and reused for every edge, which keeps the setup of
  // a million small objects cheap.
  const core::SharedText holder_key("holder"), waiter_key("waiter"), resource_key("resource"), resource("r");
  std::vector<core::SharedText> names;
  // A chain of n edges joins n + 1 processes, here p0 to p1000000.
  names.reserve(kEdges + 1);
  for (int i = 0; i <= kEdges; ++i) names.emplace_back("p" + std::to_string(i));
  core::Array edges;
  // The extra slot is for the edge that closes the chain later, so adding it does not reallocate
  // the array.
  edges.reserve(kEdges + 1);
  // p_i waits for p_{i+1}; the walk from p1 (vertex 0) runs the whole chain in one path.
  for (int i = 0; i < kEdges; ++i)
    edges.emplace_back(ValueMap{{holder_key, Value(names[i + 1])}, {waiter_key, Value(names[i])}, {resource_key, Value(resource)}});
  // Passed as a copy, because the same edges are needed again with the closing one added.
  const DeadlockReport open = detect_deadlocks(edges);
  // The first edge names p1 before p0, so the walk starts at p1 and p0 is visited after that path
  // has ended. The arc from p0 to p1 then reaches a finished process and closes nothing.
  EXPECT_FALSE(open.detected);

  // Closing the chain makes one cycle of every process, listed from p1 along the waits.
  edges.emplace_back(ValueMap{{holder_key, Value(names[0])}, {waiter_key, Value(names[kEdges])}, {resource_key, Value(resource)}});
  // The array is not used after this call, so it is moved instead of copying a million edges
  // again.
  const DeadlockReport closed = detect_deadlocks(std::move(edges));
  ASSERT_EQ(closed.cycles.size(), 1u);
  // ASSERT on both sizes protects the element accesses below, which would otherwise read outside
  // an empty or short list.
  ASSERT_EQ(closed.cycles[0].size(), static_cast<std::size_t>(kEdges + 1));
  EXPECT_EQ(closed.cycles[0].front(), "p1");
  EXPECT_EQ(closed.cycles[0][1], "p2");
  // The last process now waits for p0, and p0 waits for p1, so p0 is the final step before the
  // cycle closes.
  EXPECT_EQ(closed.cycles[0].back(), "p0");
  EXPECT_EQ(closed.involved.size(), static_cast<std::size_t>(kEdges + 1));
  EXPECT_EQ(closed.suggestion, suggestion_for(kEdges + 1));
}

// ---- registered records ----

TEST(ConcurrencyAnalysesRecords, ListTheirDeclaredParametersWithoutDescriptions) {
  struct Case {
    std::unique_ptr<workflow::NodeFactory> factory;
    // The names expected from a created node, kept apart from those of the registered record, so
    // the two lists could differ.
    std::vector<std::string> inputs, outputs, node_inputs;
  };
  // A plain array, because a vector's initializer list would have to copy the cases, and a
  // unique_ptr cannot be copied.
  Case cases[] = {
      {race_condition_detector_factory(), {"execution_trace", "analysis_type"}, {"races_detected", "race_conditions", "confidence_score"},
       {"execution_trace", "analysis_type"}},
      {deadlock_detector_factory(), {"edges", "detection_algorithm"},
       {"deadlock_detected", "cycles", "involved_processes", "resolution_suggestion"}, {"edges", "detection_algorithm"}},
  };
  for (Case& c : cases) {
    const workflow::NodeMetadata& record = c.factory->metadata();
    // The lambda below dereferences the settings, so the test has to stop here when there are
    // none.
    ASSERT_TRUE(record.settings.has_value());
    // An input's default is its declared one; an output has none.
    auto names = [&](const std::vector<workflow::ParamDef>& params, bool described) {
      std::vector<std::string> out;
      for (const auto& p : params) {
        // Parameters in the registered record carry no description, while those of a created node
        // do; the flag says which of the two is expected.
        EXPECT_EQ(p.description.has_value(), described) << p.name.str();
        const workflow::SettingDef* declared = record.settings->find(p.name.view());
        // A declared default of null counts as no default, so such a parameter must not show one.
        if (declared != nullptr && !declared->default_value.is_null()) {
          EXPECT_EQ(p.default_value.value_or(Value()), declared->default_value) << p.name.str();
        } else {
          EXPECT_FALSE(p.default_value.has_value()) << p.name.str();
        }
        // Names are collected in declaration order, so the comparisons below also fix the order of
        // the parameters.
        out.push_back(p.name.str());
      }
      return out;
    };
    EXPECT_EQ(record.category, "monitoring");
    EXPECT_EQ(names(record.inputs, false), c.inputs);
    EXPECT_EQ(names(record.outputs, false), c.outputs);
    auto node = nodes::testing::make_node(*c.factory);
    ASSERT_NE(node, nullptr);
    // The created node and its record must agree on the type name.
    EXPECT_EQ(node->type_name(), record.type_name);
    EXPECT_EQ(names(node->input_params(), true), c.node_inputs);
    EXPECT_EQ(names(node->output_params(), true), c.outputs);
    // The first input of each detector, the trace or the edges, is the one that must be given; the
    // analysis or algorithm comes second.
    EXPECT_TRUE(node->input_params().front().required);
  }
}

}  // namespace
}  // namespace verided::nodes::monitoring
