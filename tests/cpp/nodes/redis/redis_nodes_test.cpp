// The Redis command, pub/sub and stream nodes over the store of their registry, and many
// threads running nodes on one store at once.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <thread>

#include "nodes/redis/redis_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::redis {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::run;

// googletest builds a new fixture for each test, so each test starts with a new registry and an
// empty store. Nodes made from one registry see each other's data, which the tests rely on when
// one node writes and another reads.
class RedisNodesTest : public ::testing::Test {
 protected:
  RedisNodesTest() { register_redis_nodes(registry_); }

  std::unique_ptr<workflow::Node> node(std::string_view type, ValueMap config = {}) const {
    return node_in(registry_, type, std::move(config));
  }
  // Static and given its registry, so that a test can also make nodes from a second one. When
  // creation fails it records the error and returns null.
  static std::unique_ptr<workflow::Node> node_in(const workflow::NodeRegistry& registry, std::string_view type,
                                                 ValueMap config) {
    auto made = registry.create(type, std::move(config));
    // error_of takes a node result, so a creation error is wrapped in one to be printed.
    EXPECT_TRUE(made.has_value()) << error_of(made ? workflow::NodeResult() : std::unexpected(made.error()));
    return made ? std::move(*made) : nullptr;
  }
  // Expects a successful run with "result" as its sole output. Otherwise it records the failure
  // and returns a marker text, so that the caller's comparison fails too instead of reading
  // through a null pointer.
  static Value result_of(const workflow::NodeResult& r) {
    EXPECT_TRUE(r.has_value()) << error_of(r);
    if (!r) return Value("<failed>");
    EXPECT_EQ(r->size(), 1u);
    return r->find("result") != nullptr ? *r->find("result") : Value("<no result>");
  }
  // Builds the shape in which the stream node returns an entry: its id next to an object of its
  // fields.
  static Value entry(std::string_view id, ValueMap fields) { return ValueMap{{"fields", fields}, {"id", id}}; }
  static std::string entry_id(const Value& entry) { return entry.as_object().find("id")->as_string().str(); }

  workflow::NodeRegistry registry_;
};

TEST_F(RedisNodesTest, CommandNodeTakesInputsOverConfigAndSharesTheRegistryStore) {
  // The getter is configured in full and the setter not at all, so the setter's command and
  // arguments come from its inputs.
  auto getter = node("RedisCommandNode", {{"command", "get"}, {"args", Array{"k"}}});
  auto setter = node("RedisCommandNode");
  // Reading a key that was never set gives null, not an error.
  EXPECT_EQ(result_of(run(*getter, {})), Value());
  EXPECT_EQ(result_of(run(*setter, {{"command", "SET"}, {"args", Array{"k", 1}}})), Value("OK"));
  // The integer comes back as an integer, not as text, and through a different node than the one
  // that stored it.
  EXPECT_EQ(result_of(run(*getter, {})), Value(1));
  // Inputs of the wrong kind are refused: ignored, the configured command would run instead.
  EXPECT_EQ(error_of(run(*getter, {{"command", 5}})),
            "invalid input 'command': expected a string, got an integer (value not shown)");
  // Arguments behave unlike the command: an object in place of an array is passed over and the
  // configured "k" is used.
  EXPECT_EQ(result_of(run(*getter, {{"args", ValueMap{{"x", 1}}}})), Value(1));  // configured arguments
  EXPECT_EQ(error_of(run(*setter, {})), "missing required input: command");
  // Configured arguments that are not an array count as none, so the command itself complains
  // about the missing key.
  auto no_args = node("RedisCommandNode", {{"command", "GET"}, {"args", "k"}});
  EXPECT_EQ(error_of(run(*no_args, {})), "node execution failed: GET requires 1 argument: key");
  EXPECT_EQ(error_of(run(*setter, {{"command", "PING"}})), "node execution failed: unsupported Redis command: PING");

  // A second registry has a store of its own.
  workflow::NodeRegistry other;
  register_redis_nodes(other);
  auto foreign = node_in(other, "RedisCommandNode", {{"command", "GET"}, {"args", Array{"k"}}});
  // "k" holds 1 in the first registry's store, so null here shows that the two are separate.
  EXPECT_EQ(result_of(run(*foreign, {})), Value());
}

TEST_F(RedisNodesTest, PubSubNodesFormAQueue) {
  // A null mode publishes, like the two spelled-out ones. Each publish returns 1 although messages
  // pile up, so the result is not the queue length.
  for (Value mode : {Value("PUBLISH"), Value("pub"), Value()}) {
    auto publisher = node("RedisPubSubNode", {{"mode", mode}, {"channel", "events"}});
    EXPECT_EQ(result_of(run(*publisher, {{"message", ValueMap{{"a", 1}}}})), Value(1)) << mode.debug();
  }
  // A mode nobody listed, or of another kind, is refused rather than published.
  const std::string modes = R"("publish", "pub", "subscribe", "sub")";
  // The mode is checked when the node is created, before it can run.
  EXPECT_EQ(registry_.create("RedisPubSubNode", {{"mode", "subscibe"}}).error().message(),
            "invalid input 'mode': expected one of " + modes + ", got \"subscibe\" (did you mean \"sub\"?)");
  EXPECT_EQ(registry_.create("RedisPubSubNode", {{"mode", 3}}).error().message(),
            "invalid input 'mode': expected a string, one of " + modes + ", got an integer (value not shown)");
  auto publisher = node("RedisPubSubNode", {});
  // A null message is present and gets queued; leaving the input out, as in the next check, is an
  // error.
  EXPECT_EQ(result_of(run(*publisher, {{"channel", "events"}, {"message", Value()}})), Value(1));
  EXPECT_EQ(error_of(run(*publisher, {{"channel", "events"}})), "missing required input: message");
  EXPECT_EQ(error_of(run(*publisher, {{"channel", 3}, {"message", 1}})),
            "invalid input 'channel': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*publisher, {{"message", 1}})), "missing required input: channel");

  auto subscriber = node("RedisPubSubNode", {{"mode", "Subscribe"}, {"channel", "events"}});
  const Value a = ValueMap{{"a", 1}};
  // Three messages from the loop and the null one, in publishing order. The refused publishes left
  // nothing behind.
  EXPECT_EQ(result_of(run(*subscriber, {})), Value(Array{a, a, a, Value()}));
  // Fetching empties the channel, so a second fetch finds nothing.
  EXPECT_EQ(result_of(run(*subscriber, {})), Value(Array{}));
  // The channel input wins over the configured one, and a channel nobody published to is simply
  // empty.
  EXPECT_EQ(result_of(run(*subscriber, {{"channel", "quiet"}})), Value(Array{}));
}

// The family keeps its data in this process: a setting naming a Redis server is refused when a
// node is made, never taken and ignored (the value, which may hold a password, is not shown).
TEST_F(RedisNodesTest, ServerSettingsAreRefusedWhenTheNodeIsMade) {
  for (const char* type : {"RedisCommandNode", "RedisPubSubNode", "RedisStreamNode"}) {
    for (const char* key : {"url", "redis_url", "host", "port", "password"}) {
      // The same value goes under each key, even "port", since the refusal depends on the key
      // alone. The extra command is a valid setting for the command node, so its error can come
      // only from the server key.
      auto made = registry_.create(type, ValueMap{{key, "redis://:hunter2@127.0.0.1:6379/0"}, {"command", "GET"}});
      // Must stop the test on success, because reading the error of a result that holds a value is
      // undefined.
      ASSERT_FALSE(made) << type << " " << key;
      // Comparing the whole message also proves that the configured value does not leak into it.
      EXPECT_EQ(made.error().message(),
                fmt::format("invalid input '{}': expected no server setting: {} keeps its data in this process, in an "
                            "in-process keyspace, and never connects to a Redis server, got a server setting",
                            key, type));
    }
  }
}

TEST_F(RedisNodesTest, StreamNodeOperations) {
  // Operation names are accepted in mixed case, with or without the leading X: "XADD" here and
  // "add" further down do the same.
  auto add = node("RedisStreamNode", {{"operation", "XADD"}, {"stream", "s"}});
  auto read = node("RedisStreamNode", {{"operation", "XRead"}, {"stream", "s"}});
  // An operation nobody listed is refused rather than read.
  EXPECT_EQ(registry_.create("RedisStreamNode", {{"operation", "xack"}}).error().message().rfind(
                "invalid input 'operation': expected one of \"read\", \"xread\", \"add\", \"xadd\", ", 0),
            0u);
  auto create = node("RedisStreamNode", {{"operation", "create_group"}, {"stream", "s"}});
  auto read_group = node("RedisStreamNode", {{"operation", "XReadGroup"}, {"stream", "s"}});

  // Reading a stream that does not exist gives an empty list, whereas creating a group on it
  // fails. Both checks must therefore come before the first add.
  EXPECT_EQ(result_of(run(*read, {})), Value(Array{}));
  EXPECT_EQ(error_of(run(*create, {{"group", "g"}})),
            "node execution failed: ERR The XGROUP subcommand requires the key to exist. Note that for CREATE you may "
            "want to use the MKSTREAM option to create an empty stream automatically. (key 's')");
  EXPECT_EQ(error_of(run(*add, {{"entries", ValueMap{}}})),
            "node execution failed: entries must contain at least one field-value pair");
  EXPECT_EQ(error_of(run(*add, {{"entries", Array{"a"}}})),
            "invalid input 'entries': expected an object of field-value pairs, got an array (value not shown)");
  EXPECT_EQ(error_of(run(*add, {})), "missing required input: entries");

  std::vector<Value> added;
  // Twelve entries are two more than the default count of 10, which lets the reads below tell the
  // default from "everything".
  for (int i = 0; i < 12; ++i) added.push_back(result_of(run(*add, {{"entries", ValueMap{{"b", 2}, {"a", i}}}})));
  // The first id is 1-0, so the refused adds above used up no id.
  EXPECT_EQ(added[0], Value("1-0"));
  // The fields were added as b, a and are expected as a, b: the order in which they were given
  // does not matter to the comparison.
  const Value first = entry("1-0", {{"a", 0}, {"b", 2}});
  const Value second = entry("2-0", {{"a", 1}, {"b", 2}});
  // Read always starts at the beginning and keeps no cursor.
  EXPECT_EQ(result_of(run(*read, {{"count", 2}})), Value(Array{first, second}));
  EXPECT_EQ(result_of(run(*read, {{"count", 2}})), Value(Array{first, second}));
  EXPECT_EQ(result_of(run(*read, {{"count", Value()}})).as_array().size(), 10u);  // null: the default
  EXPECT_EQ(result_of(run(*read, {{"count", 100}})).as_array().size(), 12u);
  // A count written as text or a negative one is refused, never the default nor sent on.
  EXPECT_EQ(error_of(run(*read, {{"count", "3"}})),
            "invalid input 'count': expected a non-negative integer, got a string (value not shown)");
  EXPECT_EQ(error_of(run(*read, {{"count", -1}})), "invalid input 'count': expected a non-negative integer, got -1");

  // The stream exists by now and only the group is missing; the message covers both situations.
  EXPECT_EQ(error_of(run(*read_group, {{"group", "g"}, {"consumer", "c"}})),
            "node execution failed: NOGROUP No such key 's' or consumer group 'g' in XREADGROUP with GROUP option");
  // The group is created after the twelve entries but still delivers them from the first one on.
  EXPECT_EQ(result_of(run(*create, {{"group", "g"}})), Value("OK"));
  EXPECT_EQ(error_of(run(*read_group, {{"group", "g"}})), "missing required input: consumer");
  EXPECT_EQ(error_of(run(*read_group, {{"consumer", "c"}})), "missing required input: group");
  // Consumers of one group share a single position: c1 takes the first entry, c2 the second, and
  // c1 then gets the remaining ten, which just fits the default count. After that nothing is left,
  // and entries already delivered are not handed out again.
  EXPECT_EQ(result_of(run(*read_group, {{"group", "g"}, {"consumer", "c1"}, {"count", 1}})), Value(Array{first}));
  EXPECT_EQ(result_of(run(*read_group, {{"group", "g"}, {"consumer", "c2"}, {"count", 1}})), Value(Array{second}));
  EXPECT_EQ(result_of(run(*read_group, {{"group", "g"}, {"consumer", "c1"}})).as_array().size(), 10u);
  EXPECT_EQ(result_of(run(*read_group, {{"group", "g"}, {"consumer", "c1"}})), Value(Array{}));

  // Without a configured operation the node reads, as the last check of this test shows.
  auto unnamed = node("RedisStreamNode");
  EXPECT_EQ(error_of(run(*unnamed, {{"stream", 1}})),
            "invalid input 'stream': expected a string, got an integer (value not shown)");
  EXPECT_EQ(error_of(run(*unnamed, {})), "missing required input: stream");
  EXPECT_EQ(result_of(run(*unnamed, {{"stream", "s"}, {"count", 1}})), Value(Array{first}));
}

// Threads add to one stream, publish to one channel and read one group at once: every id
// is distinct, every entry reaches the group exactly once and no message is lost or
// fetched twice.
TEST_F(RedisNodesTest, ManyThreadsOnOneStoreKeepItConsistent) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  auto add = node("RedisStreamNode", {{"operation", "add"}, {"stream", "s"}});
  auto create = node("RedisStreamNode", {{"operation", "create_group"}, {"stream", "s"}});
  auto read_group = node("RedisStreamNode", {{"operation", "read_group"}, {"stream", "s"}});
  auto publisher = node("RedisPubSubNode", {{"mode", "publish"}, {"channel", "c"}});
  auto subscriber = node("RedisPubSubNode", {{"mode", "subscribe"}, {"channel", "c"}});
  auto counter = node("RedisCommandNode", {{"command", "SET"}});
  // The stream must exist before the group can be created. This seed entry is also delivered,
  // which is the + 1 in the total below.
  ASSERT_TRUE(result_of(run(*add, {{"entries", ValueMap{{"seed", 0}}}})).is_string());
  ASSERT_EQ(result_of(run(*create, {{"group", "g"}})), Value("OK"));

  // One list per thread, sized up front, so the threads append to separate vectors without a lock.
  std::vector<std::vector<std::string>> delivered(kThreads);
  std::vector<std::vector<std::int64_t>> fetched(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are already
    // running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Distinct across threads: t = 3 and i = 7 give 607, and the values run from 0 to 1599.
        // Duplicates found later therefore come from the store, not from the test data.
        const std::int64_t n = t * kPerThread + i;
        (void)run(*add, {{"entries", ValueMap{{"n", n}}}});
        (void)run(*publisher, {{"message", n}});
        (void)run(*counter, {{"args", Array{fmt::format("k{}", n % 50), n}}});
        // Asks for up to three entries per entry added, so the threads compete for the newest
        // ones. Each thread reads as its own consumer of the same group.
        auto got = run(*read_group, {{"group", "g"}, {"consumer", fmt::format("c{}", t)}, {"count", 3}});
        // Inside the lambda a failed ASSERT ends this thread's work, not the whole test.
        ASSERT_TRUE(got.has_value()) << error_of(got);
        for (const Value& e : got->find("result")->as_array()) delivered[t].push_back(entry_id(e));
        auto msgs = run(*subscriber, {});
        ASSERT_TRUE(msgs.has_value()) << error_of(msgs);
        for (const Value& m : msgs->find("result")->as_array()) fetched[t].push_back(m.as_integer());
      }
    });
  }
  // The per-thread lists may be read only after the threads have finished.
  for (auto& th : threads) th.join();

  // A multiset keeps an id that was delivered twice, which a set would hide.
  std::multiset<std::string> ids;
  for (auto& d : delivered) ids.insert(d.begin(), d.end());
  // Terminates because each read moves the group forward and no thread adds entries any more.
  while (true) {  // what is left after the threads stopped
    auto rest = result_of(run(*read_group, {{"group", "g"}, {"consumer", "last"}, {"count", 1000}})).as_array();
    if (rest.empty()) break;
    for (const Value& e : rest) ids.insert(entry_id(e));
  }
  // 8 * 200 + 1 = 1601.
  const std::size_t total = kThreads * kPerThread + 1;
  EXPECT_EQ(ids.size(), total);
  // The two checks work together: the count alone would miss one lost and one repeated entry,
  // while equal counts with and without duplicates mean exactly one delivery each.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), total);

  std::multiset<std::int64_t> messages;
  for (auto& f : fetched) messages.insert(f.begin(), f.end());
  // One fetch is enough here, since it takes whatever the channel still holds.
  const Value left = result_of(run(*subscriber, {}));
  for (const Value& m : left.as_array()) messages.insert(m.as_integer());
  EXPECT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(std::set<std::int64_t>(messages.begin(), messages.end()).size(), messages.size());

  auto xlen = node("RedisCommandNode", {{"command", "XLEN"}, {"args", Array{"s"}}});
  // Delivery to a group does not remove entries, so the stream still has its full length.
  EXPECT_EQ(result_of(run(*xlen, {})), Value(static_cast<std::int64_t>(total)));
  auto keys = node("RedisCommandNode", {{"command", "KEYS"}, {"args", Array{"k*"}}});
  // The 1600 writes went to names k0 to k49, since the key uses n % 50. The stream "s" does not
  // match the pattern.
  EXPECT_EQ(result_of(run(*keys, {})).as_array().size(), 50u);
}

}  // namespace
}  // namespace verided::nodes::redis
