// The process-wide cluster table through EdgeCoordinationNode: membership order and
// duplicates, the byte-order election, leaving leaders, the quorum arithmetic of each
// node's own fraction, the input errors, and many threads joining one cluster at once.
// The table is process-wide, so every test names clusters of its own.
#include <gtest/gtest.h>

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

// Drives EdgeCoordinationNode through a helper that adds the operation and cluster id to the
// inputs and hands back the output map. Clusters live in a table outside the node, so one
// Coordinator can create a cluster that another one checks, and creating an id again replaces what
// was there. Expected refusals go through call, which keeps the error, while op and ok record a
// test failure when a call does not succeed. The last test has eight threads share one node to see
// whether a join is lost.
struct Coordinator {
  // Must stay above node: the constructor makes the node from *factory, and members are
  // initialized in declaration order.
  std::unique_ptr<workflow::NodeFactory> factory = edge_coordination_factory();
  std::unique_ptr<workflow::Node> node;
  explicit Coordinator(ValueMap config = {}) : node(nodes::testing::make_node(*factory, std::move(config))) {}
  workflow::NodeResult call(ValueMap inputs) const { return nodes::testing::run(*node, std::move(inputs)); }
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
  // failure the test goes on with an empty map.
  ValueMap ok(ValueMap inputs) const {
    auto out = call(std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // Takes extra by value, so the two added keys never show up in the caller's map.
  ValueMap op(std::string_view operation, std::string_view cluster, ValueMap extra = {}) const {
    extra.insert("operation", operation);
    extra.insert("cluster_id", cluster);
    return ok(std::move(extra));
  }
};

TEST(EdgeCoordination, MembershipKeepsOrderAndDuplicatesOfTheCreatingList) {
  Coordinator c;
  auto created = c.op("create_cluster", "co:order", {{"members", Array{"b", "a", "b"}}});
  EXPECT_EQ(created, (ValueMap{{"cluster_id", "co:order"},
                               {"members", Array{"b", "a", "b"}},
                               {"success", true},
                               {"message", "Cluster created successfully"}}));
  // Joining with an id that is already present succeeds and changes nothing. The count stays at
  // the 3 entries of the creating list, which is also the only place the duplicate "b" came from.
  EXPECT_EQ(c.op("join", "co:order", {{"member_id", "a"}}),
            (ValueMap{{"cluster_id", "co:order"},
                      {"member_id", "a"},
                      {"member_count", 3},
                      {"success", true},
                      {"message", "Member joined cluster"}}));
  // A new id is appended, giving b, a, b, c.
  EXPECT_EQ(*c.op("join", "co:order", {{"member_id", "c"}}).find("member_count"), Value(4));
  auto left = c.op("leave", "co:order", {{"member_id", "b"}});  // every copy goes
  // Both copies of "b" are gone, so 4 entries become 2.
  EXPECT_EQ(*left.find("member_count"), Value(2));
  EXPECT_EQ(*left.find("message"), Value("Member left cluster"));
  // Leaving with an id that is not a member counts as success and leaves the list as it was.
  EXPECT_EQ(*c.op("leave", "co:order", {{"member_id", "zz"}}).find("member_count"), Value(2));
  EXPECT_EQ(*c.op("get_members", "co:order").find("members"), (Value(Array{"a", "c"})));
}

TEST(EdgeCoordination, ElectsTheSmallestIdInByteOrderAndForgetsALeaderThatLeaves) {
  Coordinator c;
  // Byte order puts upper case before lower case, so "Node-3" is the smallest. Numbers inside an
  // id are not compared as numbers: "node-10" would come before "node-2" because '1' is less than
  // '2'.
  c.op("create_cluster", "co:elect", {{"members", Array{"node-10", "node-2", "Node-3"}}});
  // Creating a cluster elects nobody, so the leader is null until an election is run.
  EXPECT_EQ(c.op("get_leader", "co:elect"),
            (ValueMap{{"cluster_id", "co:elect"}, {"leader", nullptr}, {"success", true}, {"message", "Leader retrieved"}}));
  EXPECT_EQ(c.op("elect_leader", "co:elect"), (ValueMap{{"cluster_id", "co:elect"},
                                                        {"leader", "Node-3"},
                                                        {"success", true},
                                                        {"message", "Leader elected successfully"}}));
  c.op("leave", "co:elect", {{"member_id", "Node-3"}});
  // The leader is cleared and no new one is chosen, although two members remain.
  EXPECT_EQ(*c.op("get_leader", "co:elect").find("leader"), Value());
  // When one id is a prefix of another the shorter one is smaller, whatever their order in the
  // list.
  c.op("create_cluster", "co:prefix", {{"members", Array{"ab", "a"}}});
  EXPECT_EQ(*c.op("elect_leader", "co:prefix").find("leader"), Value("a"));

  // A members input that is left out and one that is an empty array must both give a cluster
  // without members.
  for (Value members : {Value(), Value(Array{})}) {
    ValueMap extra;
    if (!members.is_null()) extra.insert("members", members);
    c.op("create_cluster", "co:empty", extra);
    // An election without members is an ordinary output with success false, not a node error, and
    // it carries no leader field.
    EXPECT_EQ(c.op("elect_leader", "co:empty"), (ValueMap{{"cluster_id", "co:empty"},
                                                          {"success", false},
                                                          {"message", "Cannot elect leader: no members in cluster"}}));
  }
  // Re-creating a cluster drops its members and leader.
  c.op("create_cluster", "co:prefix", {{"members", Array{"x"}}});
  EXPECT_EQ(*c.op("get_leader", "co:prefix").find("leader"), Value());
}

TEST(EdgeCoordination, QuorumUsesTheFractionOfTheNodeThatRunsIt) {
  // A null fraction stands for a node made without the setting.
  struct Case {
    Value fraction;
    Array members;
    std::int64_t needed;
    bool has_quorum;
  };
  // The share is rounded up to whole members: 0.25 of 3 is 0.75, which needs 1. Without a setting
  // 3 members need 2. The empty cluster needs 0 and still has no quorum, so comparing the count
  // with the need is not enough.
  const std::vector<Case> cases{
      {Value(), Array{"a", "b", "c"}, 2, true},
      {Value(1), Array{"a", "b", "c"}, 3, true},  // an Integer 1 is all of them
      {Value(), Array{}, 0, false},
      {Value(0.25), Array{"a", "b", "c"}, 1, true},
  };
  Coordinator creator;
  creator.op("create_cluster", "co:quorum");
  for (const Case& k : cases) {
    ValueMap config;
    if (!k.fraction.is_null()) config.insert("quorum_fraction", k.fraction);
    // The checking node has the fraction under test, while the cluster is created by another node
    // without that setting. The result can therefore follow only the node that runs the check.
    Coordinator c(std::move(config));
    // Creating the cluster again replaces the members left by the previous row.
    creator.op("create_cluster", "co:quorum", {{"members", k.members}});
    auto out = c.op("check_quorum", "co:quorum");
    EXPECT_EQ(*out.find("total_members"), Value(static_cast<std::int64_t>(k.members.size())));
    EXPECT_EQ(*out.find("quorum_needed"), Value(k.needed)) << k.fraction.debug();
    EXPECT_EQ(*out.find("has_quorum"), Value(k.has_quorum)) << k.fraction.debug();
    EXPECT_EQ(*out.find("message"), Value(k.has_quorum ? "Cluster has quorum" : "Cluster does NOT have quorum"));
  }
  // A share outside (0, 1], NaN or one of another kind is refused when the node is made.
  auto factory = edge_coordination_factory();
  // NaN needs a case of its own because every ordered comparison with it is false, so a check that
  // only refuses values at or below 0 or above 1 would let it through.
  for (const Value& wrong : {Value(1.5), Value(0.0), Value(-2.0), Value(std::numeric_limits<double>::quiet_NaN()),
                             Value(1e300), Value("0.5"), Value(true)})
    EXPECT_FALSE(factory->create(ValueMap{{"quorum_fraction", wrong}})) << wrong.debug();
}

TEST(EdgeCoordination, RefusesBadInputsAndUnknownClusters) {
  Coordinator c;
  struct Case {
    ValueMap inputs;
    std::string error;
  };
  // Inputs are read before the cluster is looked up: a join on the unknown "co:none" without a
  // member_id reports the missing input. Array positions in errors count from zero, so the 3 in
  // {"a", 3} is 'members[1]'. "vote" is close to no operation and gets no suggestion.
  const std::vector<Case> cases{
      {{}, "missing required input: operation"},
      {{{"operation", "vote"}},
       "invalid input 'operation': expected one of \"create_cluster\", \"join\", \"leave\", \"elect_leader\", "
       "\"get_leader\", \"get_members\", \"check_quorum\", got \"vote\""},
      {{{"operation", "join"}, {"cluster_id", 7}, {"member_id", "a"}}, "invalid input 'cluster_id': expected a string, got an integer (value not shown)"},
      {{{"operation", "join"}, {"cluster_id", "co:none"}}, "missing required input: member_id"},
      // Members that cannot be read are refused, never an emptier cluster.
      {{{"operation", "create_cluster"}, {"cluster_id", "co:bad"}, {"members", "a"}},
       "invalid input 'members': expected an array of strings, got a string (value not shown)"},
      {{{"operation", "create_cluster"}, {"cluster_id", "co:bad"}, {"members", Array{"a", 3}}},
       "invalid input 'members[1]': expected a string, got an integer (value not shown)"},
      {{{"operation", "leave"}, {"cluster_id", "co:none"}, {"member_id", "a"}},
       "node execution failed: cluster 'co:none' not found"},
      {{{"operation", "check_quorum"}, {"cluster_id", "co:none"}}, "node execution failed: cluster 'co:none' not found"},
  };
  for (const Case& k : cases) EXPECT_EQ(error_of(c.call(k.inputs)), k.error);
}

TEST(EdgeCoordination, ConcurrentJoinsLoseNoMember) {
  // One node serves all the threads, so the test covers concurrent calls on a single instance as
  // well as on the table.
  Coordinator c;
  c.op("create_cluster", "co:race");
  std::vector<std::thread> threads;
  // Each thread captures its own copy of t, since the loop variable changes while threads run. The
  // ids, such as "m3-17", are all different, so every join must add a member.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        c.op("join", "co:race", {{"member_id", "m" + std::to_string(t) + "-" + std::to_string(i)}});
    });
  // The threads use c by reference and must be finished before the total is read.
  for (auto& th : threads) th.join();
  // 8 threads times 50 joins is 400. A join overwritten by another would leave fewer.
  EXPECT_EQ(*c.op("check_quorum", "co:race").find("total_members"), Value(400));
}

}  // namespace
}  // namespace verided::nodes::edge
