// The in-process Redis store: the command table's replies and error texts, the stream
// selections and the argument conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "nodes/redis/backend.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::redis {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;

class RedisStoreTest : public ::testing::Test {
 protected:
  backends::Outcome cmd(std::string_view name, Array args) const { return store_.run(name, args); }
  Value ok(std::string_view name, Array args) const {
    auto reply = cmd(name, std::move(args));
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message());
    return reply ? *reply : Value();
  }
  std::string err(std::string_view name, Array args) const {
    auto reply = cmd(name, std::move(args));
    EXPECT_FALSE(reply.has_value()) << name << " unexpectedly gave " << reply->debug();
    return reply ? "<ok>" : reply.error().message();
  }
  static Value entry(std::string_view id, ValueMap fields) { return ValueMap{{"fields", fields}, {"id", id}}; }

  InMemoryRedis store_;
};

TEST_F(RedisStoreTest, KeyspaceCommandsKeepValuesAsGiven) {
  EXPECT_EQ(ok("set", {"k", 5}), Value("OK"));
  EXPECT_EQ(ok("Get", {"k"}), Value(5));  // stored as an Integer, not a text
  EXPECT_EQ(ok("GET", {"absent"}), Value());
  EXPECT_EQ(ok("SET", {7, "seven", "EX", 10}), Value("OK"));  // trailing options ignored
  EXPECT_EQ(ok("GET", {"7"}), Value("seven"));
  EXPECT_EQ(ok("SET", {2.0, "two"}), Value("OK"));
  EXPECT_EQ(ok("GET", {"2"}), Value("two"));
  EXPECT_EQ(ok("EXISTS", {"k", "k", "absent"}), Value(2));
  EXPECT_EQ(ok("EXPIRE", {"k", 10}), Value(1));
  EXPECT_EQ(ok("EXPIRE", {"absent", 10}), Value(0));
  EXPECT_EQ(ok("TTL", {"k"}), Value(-1));
  EXPECT_EQ(ok("TTL", {"absent"}), Value(-2));
  EXPECT_EQ(ok("DEL", {"k", "k"}), Value(1));
  EXPECT_EQ(ok("GET", {"k"}), Value());
}

TEST_F(RedisStoreTest, MgetUsesTheEmptyKeyForNonTextAndMsetSetsPairs) {
  EXPECT_EQ(ok("MSET", {"a", 1, "", "empty"}), Value("OK"));
  EXPECT_EQ(ok("MGET", {"a", 1, "missing"}), Value(Array{1, "empty", Value()}));
  EXPECT_EQ(err("MSET", {"x", 1, "y"}),
            "node execution failed: MSET requires an even number of arguments: key value [key value ...]");
  EXPECT_EQ(ok("EXISTS", {"x"}), Value(0));
  // A failing pair stops the command; the pairs before it stay set.
  EXPECT_NE(err("MSET", {"p", 1, Array{}, 2}), "<ok>");
  EXPECT_EQ(ok("GET", {"p"}), Value(1));
}

TEST_F(RedisStoreTest, KeysPatternHasOnlyATrailingStar) {
  for (const char* key : {"user:1", "user:2", "a*b", "axb", "other"}) ok("SET", {key, 1});
  auto sorted_keys = [&](const char* pattern) {
    Array keys = ok("KEYS", {pattern}).as_array();
    std::ranges::sort(keys, [](const Value& a, const Value& b) { return a.as_string() < b.as_string(); });
    return Value(std::move(keys));
  };
  EXPECT_EQ(sorted_keys("user:*"), Value(Array{"user:1", "user:2"}));
  EXPECT_EQ(sorted_keys("a*b"), Value(Array{"a*b"}));
  EXPECT_EQ(sorted_keys("user:?"), Value(Array{}));
  EXPECT_EQ(sorted_keys("*").as_array().size(), 5u);
}

TEST_F(RedisStoreTest, ErrorTextsOfTheCommandTable) {
  struct Case {
    const char* name;
    Array args;
    const char* message;
  };
  const Case cases[] = {
      {"FLUSHALL", {}, "node execution failed: unsupported Redis command: FLUSHALL"},
      {"ping", {}, "node execution failed: unsupported Redis command: PING"},
      {"SET", {"k"}, "node execution failed: SET requires at least 2 arguments: key value"},
      {"GET", {}, "node execution failed: GET requires 1 argument: key"},
      {"DEL", {}, "node execution failed: DEL requires at least 1 argument: key"},
      {"EXISTS", {}, "node execution failed: EXISTS requires at least 1 argument: key"},
      {"EXPIRE", {"k"}, "node execution failed: EXPIRE requires 2 arguments: key seconds"},
      {"TTL", {}, "node execution failed: TTL requires 1 argument: key"},
      {"KEYS", {}, "node execution failed: KEYS requires 1 argument: pattern"},
      {"MGET", {}, "node execution failed: MGET requires at least 1 argument: key"},
      {"PUBLISH", {"c"}, "node execution failed: PUBLISH requires 2 arguments: channel message"},
      {"SUBSCRIBE", {}, "node execution failed: SUBSCRIBE requires 1 argument: channel"},
      {"XADD", {"s", "*", "f"}, "node execution failed: XADD requires at least 4 arguments: stream * field value"},
      {"XADD", {"s", "*", "f", 1, "g"}, "node execution failed: XADD field-value pairs must be even"},
      {"XADD", {"s", "5-0", "f", 1}, "node execution failed: XADD only supports auto-generated IDs ('*'), got '5-0'"},
      {"XLEN", {}, "node execution failed: XLEN requires 1 argument: stream"},
      {"XRANGE", {"s", "-"}, "node execution failed: XRANGE requires 3 arguments: stream start end"},
      {"XREAD", {"COUNT", 1, "STREAMS", "s"},
       "node execution failed: XREAD requires at least 5 arguments: COUNT count STREAMS stream id"},
      {"XREAD", {"BLOCK", 1, "STREAMS", "s", "0"}, "node execution failed: XREAD expected 'COUNT', got 'BLOCK'"},
      {"XREAD", {"count", 2.0, "STREAMS", "s", "0"}, "node execution failed: XREAD COUNT must be an integer"},
      {"XREAD", {"COUNT", "2", "STREAMS", "s", "0"}, "node execution failed: XREAD COUNT must be an integer"},
      {"XREAD", {"COUNT", 2, "Keys", "s", "0"}, "node execution failed: XREAD expected 'STREAMS', got 'Keys'"},
      {"XGROUP", {"CREATE", "s", "g"},
       "node execution failed: XGROUP CREATE requires 4 arguments: CREATE stream group id"},
      {"XGROUP", {"Destroy", "s", "g", "0"},
       "node execution failed: XGROUP subcommand must be 'CREATE', got 'Destroy'"},
      {"XGROUP", {"CREATE", "s", "g", "$"},
       "node execution failed: ERR The XGROUP subcommand requires the key ('s') to exist"},
      {"XREADGROUP", {"GROUP", "g", "c", "COUNT", 1, "STREAMS", "s"},
       "node execution failed: XREADGROUP requires 8 arguments: GROUP group consumer COUNT count STREAMS stream id"},
      {"XREADGROUP", {"BLOCK", "g", "c", "COUNT", 1, "STREAMS", "s", ">"},
       "node execution failed: XREADGROUP expected 'GROUP', got 'BLOCK'"},
      {"XREADGROUP", {"GROUP", "g", "c", "LIMIT", 1, "STREAMS", "s", ">"},
       "node execution failed: XREADGROUP expected 'COUNT', got 'LIMIT'"},
      {"XREADGROUP", {"GROUP", "g", "c", "COUNT", 1.0, "STREAMS", "s", ">"},
       "node execution failed: XREADGROUP COUNT must be an integer"},
      {"XREADGROUP", {"GROUP", "g", "c", "COUNT", 1, "KEYS", "s", ">"},
       "node execution failed: XREADGROUP expected 'STREAMS', got 'KEYS'"},
      {"XREADGROUP", {"group", "g", "c", "COUNT", 1, "STREAMS", "s", ">"},
       "node execution failed: NOGROUP No such consumer group 'g' for stream 's'"},
      {"GET", {Array{1}}, "invalid input 'GET key': expected string or scalar, got Array([Integer(1)])"},
      {"GET", {Value()}, "invalid input 'GET key': expected string or scalar, got Null"},
      {"XADD", {"s", "*", ValueMap{}, 1}, "invalid input 'XADD field': expected string or scalar, got Object({})"},
  };
  for (const Case& c : cases) EXPECT_EQ(err(c.name, c.args), c.message) << c.name;
  EXPECT_EQ(ok("XLEN", {"s"}), Value(0));  // the refused XADDs stored nothing
}

TEST_F(RedisStoreTest, ChannelsQueueUntilOneFetch) {
  EXPECT_EQ(ok("SUBSCRIBE", {"events"}), Value(Array{}));
  EXPECT_EQ(ok("PUBLISH", {"events", ValueMap{{"a", 1}}}), Value(1));
  EXPECT_EQ(ok("PUBLISH", {"events", Value()}), Value(1));
  EXPECT_EQ(ok("GET", {"events"}), Value());  // separate namespaces
  EXPECT_EQ(ok("SUBSCRIBE", {"events"}), Value(Array{ValueMap{{"a", 1}}, Value()}));
  EXPECT_EQ(ok("SUBSCRIBE", {"events"}), Value(Array{}));
}

TEST_F(RedisStoreTest, StreamIdsShareOneSequenceAndReadsCompareNumbers) {
  EXPECT_EQ(ok("XADD", {"s", "*", "a", 1, "a", 2}), Value("1-0"));
  EXPECT_EQ(ok("XADD", {"t", "*", "f", true}), Value("2-0"));
  EXPECT_EQ(ok("XADD", {"s", "*", "b", "x"}), Value("3-0"));
  EXPECT_EQ(ok("XLEN", {"s"}), Value(2));
  EXPECT_EQ(ok("XRANGE", {"t", "-", "+"}), Value(Array{entry("2-0", {{"f", true}})}));
  const Value first = entry("1-0", {{"a", 2}});
  const Value third = entry("3-0", {{"b", "x"}});
  EXPECT_EQ(ok("XRANGE", {"s", "-", "+"}), Value(Array{first, third}));
  EXPECT_EQ(ok("XRANGE", {"s", "3", "+3-9"}), Value(Array{third}));
  EXPECT_EQ(ok("XREAD", {"COUNT", 10, "STREAMS", "s", "0"}), Value(Array{first, third}));
  EXPECT_EQ(ok("XREAD", {"COUNT", 10, "STREAMS", "s", "1-0"}), Value(Array{third}));
  EXPECT_EQ(ok("XREAD", {"COUNT", 10, "STREAMS", "s", "$"}), Value(Array{first, third}));
  EXPECT_EQ(ok("XREAD", {"COUNT", 0, "STREAMS", "s", "0"}), Value(Array{}));
  EXPECT_EQ(ok("XREAD", {"COUNT", -1, "STREAMS", "s", "0"}), Value(Array{first, third}));
  EXPECT_EQ(ok("XREAD", {"COUNT", 1, "STREAMS", "nope", "0"}), Value(Array{}));
  EXPECT_EQ(ok("GET", {"s"}), Value());
}

TEST_F(RedisStoreTest, GroupsDeliverEachEntryOncePerGroup) {
  ok("XADD", {"s", "*", "n", 1});
  ok("XADD", {"s", "*", "n", 2});
  auto read = [&](const char* group, const char* consumer, const char* id = ">") {
    return ok("XREADGROUP", {"GROUP", group, consumer, "COUNT", 1, "STREAMS", "s", id});
  };
  EXPECT_EQ(ok("XGROUP", {"create", "s", "g", "0"}), Value("OK"));
  EXPECT_EQ(ok("XGROUP", {"CREATE", "s", "late", "$"}), Value("OK"));
  EXPECT_EQ(read("g", "c1"), Value(Array{entry("1-0", {{"n", 1}})}));
  EXPECT_EQ(read("g", "c2"), Value(Array{entry("2-0", {{"n", 2}})}));
  EXPECT_EQ(read("g", "c1"), Value(Array{}));
  EXPECT_EQ(read("late", "c1"), Value(Array{}));
  EXPECT_EQ(read("g", "c1", "0"), Value(Array{}));  // delivered entries are not kept
  ok("XADD", {"s", "*", "n", 3});
  EXPECT_EQ(read("late", "c1"), Value(Array{entry("3-0", {{"n", 3}})}));
  // Creating it again resets the position.
  ok("XGROUP", {"CREATE", "s", "g", "1"});
  EXPECT_EQ(read("g", "c1"), Value(Array{entry("2-0", {{"n", 2}})}));
}

TEST(RedisStreamSelection, NumbersAndBounds) {
  const std::vector<StreamEntry> entries{{"1000-0", {}}, {"1000-1", {}}, {"1001-0", {}}, {"x-1", {}}};
  auto ids = [](const Array& values) {
    std::vector<std::string> out;
    for (const Value& v : values) out.push_back(v.as_object().find("id")->as_string().str());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(stream_read_after(entries, 1000, 10)), (V{"1001-0"}));
  EXPECT_EQ(ids(stream_read_after(entries, 999, 1)), (V{"1000-0"}));
  EXPECT_EQ(ids(stream_range(entries, 1000, 1000)), (V{"1000-0", "1000-1"}));
  EXPECT_EQ(ids(stream_range(entries, 0, std::numeric_limits<std::uint64_t>::max())).size(), 4u);
  EXPECT_EQ(ids(stream_range(entries, 0, 0)), (V{"x-1"}));
  EXPECT_TRUE(stream_group_select(entries, 0, 0).empty());

  struct Case {
    std::string_view id;
    std::uint64_t seq;
  };
  for (const Case c : {Case{"5-0", 5}, {"5", 5}, {"+7-1", 7}, {"0", 0}, {"$", 0}, {"", 0}, {"+", 0}, {"++1", 0},
                       {"-3", 0}, {"1a-0", 0}, {"18446744073709551615-0", std::numeric_limits<std::uint64_t>::max()},
                       {"18446744073709551616", 0}})
    EXPECT_EQ(stream_id_seq(c.id), c.seq) << c.id;
}

TEST(RedisCommandText, ScalarsConvertOthersAreRefused) {
  struct Case {
    Value value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {Case{true, "true"}, {false, "false"}, {-12, "-12"}, {2.0, "2"}, {1.5, "1.5"},
                        {1e20, "100000000000000000000"}, {std::nan(""), "NaN"}, {inf, "inf"}, {-inf, "-inf"},
                        {"text", "text"}}) {
    auto text = value_to_command_text(c.value, "label");
    ASSERT_TRUE(text.has_value()) << c.value.debug();
    EXPECT_EQ(*text, c.text);
  }
  for (const Value& v : {Value(), Value::bytes("b"), Value(Array{}), Value(ValueMap{})}) {
    auto text = value_to_command_text(v, "GET key");
    ASSERT_FALSE(text.has_value()) << v.debug();
    EXPECT_TRUE(text.error().message().starts_with("invalid input 'GET key': expected string or scalar, got "))
        << text.error().message();
  }
}

}  // namespace
}  // namespace verided::nodes::redis
