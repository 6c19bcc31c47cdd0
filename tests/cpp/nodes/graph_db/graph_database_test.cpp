// The graph store and its node: ids, label and property matching, the MATCH text, deletion
// moving the last graph node into the gap, relationships dying with their ends, the input
// checks, and many threads sharing one store.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>
#include <vector>

#include "nodes/graph_db/backend.hpp"
#include "nodes/graph_db/graph_db_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::graph_db {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using nodes::testing::error_of;

// One registry with one graph node made from it, which gives each test an empty store whose ids
// start at node_1. The registry is declared first, so it is built before the node and destroyed
// after it.
struct Graph {
  workflow::NodeRegistry registry;
  std::unique_ptr<workflow::Node> node;
  Graph() {
    register_graph_database_node(registry);
    node = std::move(*registry.create("GraphDatabaseNode", ValueMap{}));
  }
  workflow::NodeResult run(ValueMap inputs) const { return nodes::testing::run(*node, std::move(inputs)); }
  // For calls that should succeed: an error is recorded as a test failure and an empty map is
  // returned, so a caller that reads "result" must not rely on it being there. Tests that expect
  // an error use run instead.
  ValueMap ok(ValueMap inputs) const {
    auto out = run(std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // Returns the new id, or an empty string when the call failed, so a comparison with an expected
  // id fails plainly.
  std::string create(Array labels, ValueMap properties = {}) const {
    auto out = ok({{"operation", "create_node"}, {"labels", Value(std::move(labels))}, {"properties", Value(std::move(properties))}});
    return out.find("node_id") ? out.find("node_id")->as_string().str() : "";
  }
  // Keeps the order of the result, and the tests compare that order as well as the ids.
  std::vector<std::string> ids(const ValueMap& out) const {
    std::vector<std::string> ids;
    for (const Value& n : out.find("result")->as_array()) ids.push_back(n.as_object().find("id")->as_string().str());
    return ids;
  }
  std::vector<std::string> match(std::string label, ValueMap filter = {}) const {
    return ids(ok({{"operation", "match"}, {"labels", Array{Value(label)}}, {"filter", Value(std::move(filter))}}));
  }
  std::vector<std::string> query(std::string text) const { return ids(ok({{"operation", "query"}, {"query", Value(text)}})); }
  // Hands back the raw result, so a test can check either the success or the error. The
  // relationship type is the same each time because no test here depends on it.
  workflow::NodeResult relate(std::string from, std::string to) const {
    return run({{"operation", "create_relationship"}, {"from_id", Value(from)}, {"to_id", Value(to)}, {"relationship_type", "KNOWS"}});
  }
  workflow::NodeResult remove(std::string id) const { return run({{"operation", "delete_node"}, {"node_id", Value(id)}}); }
};

using Ids = std::vector<std::string>;

TEST(GraphDatabaseNode, CreateMatchAndOutputs) {
  Graph g;
  auto created = g.ok({{"operation", "create_node"}, {"labels", Array{"Person"}}, {"properties", ValueMap{{"name", "Ann"}}}});
  // Creating a node returns its id beside a null result, whereas a match returns its nodes in
  // result and has no node_id.
  EXPECT_EQ(created, (ValueMap{{"node_id", "node_1"}, {"success", true}, {"result", nullptr}, {"count", 1}}));
  auto matched = g.ok({{"operation", "match"}, {"labels", Array{"Person"}}});
  const Value ann(ValueMap{{"id", "node_1"}, {"labels", Array{"Person"}}, {"properties", ValueMap{{"name", "Ann"}}}});
  EXPECT_EQ(matched, (ValueMap{{"result", Array{ann}}, {"success", true}, {"count", 1}}));
  // Every label given must be carried, as in MATCH (n:Person:Admin).
  EXPECT_EQ(g.ids(g.ok({{"operation", "match"}, {"labels", Array{"Person", "Admin"}}})), Ids{});
  EXPECT_EQ(error_of(g.run({{"operation", "match"}, {"labels", Array{"Person", 1}}})),
            "invalid input 'labels[1]': expected a string, got an integer (value not shown)");

  // Ids come from one counter for the whole store, not one per label: the first "A" follows the
  // "Person" and becomes node_2.
  EXPECT_EQ(g.create({"A"}), "node_2");
  EXPECT_EQ(g.match("A"), Ids{"node_2"});
  EXPECT_EQ(g.create({}), "node_3");  // no label: never matched
  EXPECT_EQ(g.match("person"), Ids{});  // labels compare exactly

  // These five become node_4 to node_8 and differ in the kind or value of "age": Integer 30,
  // double 30.0, the text "30", 2^53 + 1, and true.
  g.create({"P"}, {{"age", 30}});
  g.create({"P"}, {{"age", 30.0}});
  g.create({"P"}, {{"age", "30"}, {"name", "Alice"}});
  g.create({"P"}, {{"age", 9007199254740993}});
  g.create({"P"}, {{"age", true}});
  // Numbers compare by value whatever their kind; a text or a bool never equals a number.
  EXPECT_EQ(g.match("P", {{"age", 30}}), (Ids{"node_4", "node_5"}));
  EXPECT_EQ(g.match("P", {{"age", 30.0}}), (Ids{"node_4", "node_5"}));
  EXPECT_EQ(g.match("P", {{"age", "30"}}), Ids{"node_6"});
  // As a double, 2^53 + 1 rounds to 2^53, so a comparison that first turned the Integer into a
  // double would wrongly find node_7 here.
  EXPECT_EQ(g.match("P", {{"age", 9007199254740992.0}}), Ids{});  // 2^53 + 1 is no 2^53
  EXPECT_EQ(g.match("P", {{"age", 9007199254740993}}), Ids{"node_7"});
  // Nothing has the number 1; node_8 holds true, which must not pass for it.
  EXPECT_EQ(g.match("P", {{"age", 1}}), Ids{});
  EXPECT_EQ(g.match("P"), (Ids{"node_4", "node_5", "node_6", "node_7", "node_8"}));
}

TEST(GraphDatabaseNode, QueryText) {
  Graph g;
  g.create({"Person"}, {{"age", 30}, {"name", "Alice"}});
  g.create({"Person"}, {{"age", "30"}, {"name", "Bob"}});
  g.create({"Person", "Admin"}, {{"age", 41.5}, {"name", "O'Neil"}, {"active", true}});
  struct Case {
    std::string text;
    Ids found;
  };
  // The keywords and TRUE are read in either case, RETURN may be left out, and spaces are free
  // around the label and before the braces. Quotes decide the kind: 30 finds node_1, '30' finds
  // node_2. Several labels must all be present, and empty braces filter nothing out.
  const std::vector<Case> cases{
      {"MATCH (n:Person {age: 30}) RETURN n", {"node_1"}},  // a number literal matches the Integer
      {"MATCH (n:Person {age: 30.0})", {"node_1"}},
      {"MATCH (n:Person {age: '30'})", {"node_2"}},
      {"MATCH (n:Person {age: 41.5})", {"node_3"}},
      {"  match (p:Person)  return p ", {"node_1", "node_2", "node_3"}},
      {"MATCH (:Person:Admin)", {"node_3"}},
      {"MATCH (n: Person {name: \"Bob\", age: '30'})", {"node_2"}},
      {"MATCH (n:Person {name: 'O\\'Neil', active: TRUE})", {"node_3"}},
      {"MATCH (n:Person{name:'Bob'})", {"node_2"}},
      {"MATCH (n:Person {})", {"node_1", "node_2", "node_3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(g.query(c.text), c.found) << c.text;
  // Every other form is refused: read past, a clause would widen or narrow the match.
  for (std::string bad : {"MATCH", "RETURN (n:Person)", "MATCH (n)", "MATC:X", "MATCHED :Person",
                          "MATCH (n:Person{name:Bob})", "MATCH (n:Person {active})", "MATCH (n:Person } {name: Bob)",
                          "MATCH (n:Person) WHERE n.age > 40 RETURN n", "MATCH (n:Person) RETURN m",
                          "MATCH (n:Person {age: 30) RETURN n", "MATCH (n:Person {name: 'Bob})",
                          "MATCH (n:Person)-[:KNOWS]->(m) RETURN m", "MATCH (n:Person {age: 1e})"})
    EXPECT_EQ(error_of(g.run({{"operation", "query"}, {"query", Value(bad)}})),
              "node execution failed: unsupported query syntax: " + bad);
}

// The node keeps its graph in this process: a setting naming a graph server is refused when
// the node is made, never taken and ignored.
TEST(GraphDatabaseNode, ServerSettingsAreRefused) {
  workflow::NodeRegistry registry;
  register_graph_database_node(registry);
  // The value is the same for every key, so the key alone causes the refusal, and the message
  // names it.
  for (const char* key : {"uri", "url", "host", "password", "database"}) {
    auto made = registry.create("GraphDatabaseNode", ValueMap{{key, "bolt://db.example:7687"}});
    ASSERT_FALSE(made) << key;
    EXPECT_EQ(made.error().message(),
              fmt::format("invalid input '{}': expected no server setting: GraphDatabaseNode keeps its data in this "
                          "process, in an in-process graph, and never connects to a graph database server, got a "
                          "server setting",
                          key));
  }
}

TEST(GraphDatabaseNode, DeletionMovesTheLastNodeAndDropsItsRelationships) {
  Graph g;
  // Four nodes fill the slots in order. The relationships then cover node_1 as a source and as a
  // target, and node_2 related to itself.
  for (int i = 0; i < 4; ++i) g.create({"N"});
  ASSERT_TRUE(g.relate("node_1", "node_2"));
  ASSERT_TRUE(g.relate("node_4", "node_1"));
  ASSERT_TRUE(g.relate("node_2", "node_2"));
  // Two relationships disappear with node_1, yet the count is 1: it covers the node only.
  EXPECT_EQ(g.remove("node_1").value(), (ValueMap{{"result", true}, {"success", true}, {"count", 1}}));
  // Matches come in slot order. node_4, the last, has moved into the slot of node_1, so it is now
  // listed first instead of node_2.
  EXPECT_EQ(g.match("N"), (Ids{"node_4", "node_2", "node_3"}));
  EXPECT_EQ(error_of(g.relate("node_4", "node_1")), "node execution failed: target node not found: node_1");
  // Neither end exists, and the error names the source: it is looked up before the target.
  EXPECT_EQ(error_of(g.relate("node_1", "node_9")), "node execution failed: source node not found: node_1");
  ASSERT_TRUE(g.relate("node_4", "node_3"));  // the moved node keeps working by its id
  ASSERT_TRUE(g.remove("node_2"));           // its self-relationship goes with it
  // With node_2 gone the slots hold node_4 and node_3, so this removal moves node_3 to the front.
  // The new relationship between the two must go without harming node_3.
  ASSERT_TRUE(g.remove("node_4"));
  EXPECT_EQ(error_of(g.remove("node_4")), "node execution failed: node not found: node_4");
  EXPECT_EQ(g.match("N"), Ids{"node_3"});
  EXPECT_EQ(g.create({"N"}), "node_5");  // ids are never reused
}

TEST(GraphDatabaseNode, InputErrors) {
  Graph g;
  struct Case {
    ValueMap inputs;
    std::string message;
  };
  // The three relationship inputs are asked for in a fixed order: from_id, to_id,
  // relationship_type. For a match an empty label list counts as missing, while create_node
  // accepts one. delete_node reads only node_id, so a from_id does not stand in for it.
  const std::vector<Case> cases{
      {{}, "missing required input: operation"},
      {{{"operation", "Query"}}, "missing required input: query"},  // the operation reads as a setting word
      {{{"operation", "merge"}},
       "invalid input 'operation': expected one of \"query\", \"create_node\", \"create_relationship\", \"delete_node\", "
       "\"match\", got \"merge\""},
      {{{"operation", "query"}, {"query", 1}}, "invalid input 'query': expected a string, got an integer (value not shown)"},
      {{{"operation", "create_node"}, {"labels", "Person"}},
       "invalid input 'labels': expected an array of strings, got a string (value not shown)"},
      // A label that is no text is refused: dropped, the node would be made without it.
      {{{"operation", "create_node"}, {"labels", Array{1, "A"}}},
       "invalid input 'labels[0]': expected a string, got an integer (value not shown)"},
      {{{"operation", "create_relationship"}, {"relationship_type", "R"}}, "missing required input: from_id"},
      {{{"operation", "create_relationship"}, {"from_id", "a"}}, "missing required input: to_id"},
      {{{"operation", "create_relationship"}, {"from_id", "a"}, {"to_id", "b"}}, "missing required input: relationship_type"},
      {{{"operation", "delete_node"}, {"from_id", "node_1"}}, "missing required input: node_id"},
      {{{"operation", "match"}, {"labels", Array{}}}, "missing required input: labels"},
      {{{"operation", "match"}, {"labels", Array{1, "A"}}},
       "invalid input 'labels[0]': expected a string, got an integer (value not shown)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(g.run(c.inputs)), c.message) << c.inputs.debug();
  // Several cases above are refused create_node calls. Had one used up an id, this node would not
  // be node_1.
  EXPECT_EQ(g.create({"X"}), "node_1");  // nothing above reached the store
}

TEST(GraphDatabaseNode, RegistriesHaveSeparateGraphs) {
  Graph a;
  Graph b;
  a.create({"X"});
  // A graph shared across the process would show the node of a here, and b would go on with
  // node_2.
  EXPECT_EQ(b.match("X"), Ids{});
  EXPECT_EQ(b.create({"X"}), "node_1");
}

TEST(GraphDatabaseNode, ConcurrentExecutionsKeepIdsUniqueAndTheIndexWhole) {
  Graph g;
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  // Sized before the threads start, with one list per thread, so each thread appends to its own
  // without a lock.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::string previous;
      for (int i = 0; i < kEach; ++i) {
        std::string id = g.create({"T"}, {{"t", t}});
        // The previous id is always a node this thread made and kept, and no other thread removes
        // it, so the relationship must succeed whatever the others are doing.
        if (!previous.empty()) EXPECT_TRUE(g.relate(previous, id));
        // Each thread removes the nodes of rounds 0, 3 and so on up to 99, which is 34 of its 100,
        // and keeps 66. Eight threads leave 528. A removal also drops the relationship just made
        // to that node.
        if (i % 3 == 0) EXPECT_TRUE(g.remove(id));
        else made[t].push_back(id);
        // Cleared after a removal, so the next round does not relate from a node that is gone.
        previous = i % 3 == 0 ? "" : id;
        (void)g.query("MATCH (n:T)");
      }
    });
  for (auto& thread : threads) thread.join();
  std::set<std::string> expected;
  for (const auto& ids : made) expected.insert(ids.begin(), ids.end());
  const Ids found = g.match("T");
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
  // Building a set hides repeats, so the sizes are compared too: an id listed twice by the index
  // would pass the check above but fail here.
  EXPECT_EQ(found.size(), expected.size());
  // Removing every node by its id shows that each index entry still leads to a live node after all
  // the moves.
  for (const std::string& id : found) EXPECT_TRUE(g.remove(id)) << id;
  EXPECT_EQ(g.match("T"), Ids{});
}

}  // namespace
}  // namespace verided::nodes::graph_db
