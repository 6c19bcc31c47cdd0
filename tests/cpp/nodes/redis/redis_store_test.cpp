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

// The tests here run commands against an in-memory store and compare whole replies or whole error
// texts; three more suites call the stream id parser, the glob matcher and the argument-to-text
// conversion directly. The fixture owns the time: the store reads it through a callback on now_,
// so a test moves deadlines with advance() and never sleeps. Commands go through cmd(), wrapped by
// ok() for an expected reply and err() for an expected refusal. GoogleTest builds a new fixture
// for each test, so each starts with an empty store and its stream ids start again at 1-0.
class RedisStoreTest : public ::testing::Test {
 protected:
  using Clock = InMemoryRedis::Clock;
  void advance(std::chrono::milliseconds by) { now_ += by; }
  backends::Outcome cmd(std::string_view name, Array args) const { return store_.run(name, args); }
  // Runs a command that must succeed. A refusal records a test failure and gives back null, so the
  // test goes on; a caller that expects null still fails, because the failure is already recorded.
  Value ok(std::string_view name, Array args) const {
    auto reply = cmd(name, std::move(args));
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().message());
    return reply ? *reply : Value();
  }
  // The counterpart of ok(). The streamed text is evaluated only when the expectation fails, which
  // is just when a reply exists for debug() to read. The "<ok>" it then returns is a marker that
  // no error text equals.
  std::string err(std::string_view name, Array args) const {
    auto reply = cmd(name, std::move(args));
    EXPECT_FALSE(reply.has_value()) << name << " unexpectedly gave " << reply->debug();
    return reply ? "<ok>" : reply.error().message();
  }
  // Builds a stream entry in the form that XRANGE, XREAD and XREADGROUP return: an object with the
  // id and an object of fields.
  static Value entry(std::string_view id, ValueMap fields) { return ValueMap{{"fields", fields}, {"id", id}}; }

  // Must stay above store_: members are initialised in the order of declaration, and the store's
  // clock callback reads this one.
  Clock::time_point now_ = Clock::time_point(std::chrono::hours(1));
  InMemoryRedis store_{[this] { return now_; }};
};

TEST_F(RedisStoreTest, KeyspaceCommandsKeepValuesAsGiven) {
  EXPECT_EQ(ok("set", {"k", 5}), Value("OK"));
  EXPECT_EQ(ok("Get", {"k"}), Value(5));  // stored as an Integer, not a text
  EXPECT_EQ(ok("GET", {"absent"}), Value());
  // A key is converted to text first, so the float 2.0 and the string "2" name the same key.
  EXPECT_EQ(ok("SET", {2.0, "two"}), Value("OK"));
  EXPECT_EQ(ok("GET", {"2"}), Value("two"));
  // EXISTS counts arguments, not distinct keys: k counts twice and absent adds nothing.
  EXPECT_EQ(ok("EXISTS", {"k", "k", "absent"}), Value(2));
  // TTL answers -1 for a key without a deadline and -2 for a key that does not exist.
  EXPECT_EQ(ok("TTL", {"k"}), Value(-1));
  EXPECT_EQ(ok("TTL", {"absent"}), Value(-2));
  // DEL counts what it removes. The first k deletes the key, so the repeated one finds nothing and
  // the reply is 1.
  EXPECT_EQ(ok("DEL", {"k", "k"}), Value(1));
  EXPECT_EQ(ok("GET", {"k"}), Value());
}

// Keys expire when their time is up, read by the store's clock; a deadline at or before now
// deletes the key at once.
TEST_F(RedisStoreTest, KeysExpireAsRedisDocuments) {
  ok("SET", {"k", "v"});
  EXPECT_EQ(ok("EXPIRE", {"k", 10}), Value(1));
  EXPECT_EQ(ok("EXPIRE", {"absent", 10}), Value(0));
  EXPECT_EQ(ok("TTL", {"k"}), Value(10));
  advance(std::chrono::milliseconds(9600));
  EXPECT_EQ(ok("TTL", {"k"}), Value(0));  // 400 ms left, rounded as Redis rounds
  // A TTL of 0 does not mean expired; the key can be read until its deadline is reached.
  EXPECT_EQ(ok("GET", {"k"}), Value("v"));
  // 9600 + 400 ms lands exactly on the 10 s deadline, which shows that the key is gone at the
  // deadline itself and not just after it.
  advance(std::chrono::milliseconds(400));
  EXPECT_EQ(ok("GET", {"k"}), Value());
  EXPECT_EQ(ok("EXISTS", {"k"}), Value(0));
  EXPECT_EQ(ok("TTL", {"k"}), Value(-2));
  // KEYS must leave expired keys out as well, not only the commands that look up one key.
  EXPECT_EQ(ok("KEYS", {"*"}), Value(Array{}));

  ok("SET", {"gone", 1});
  // The reply is 1 because the key existed when the command ran, even though the zero deadline
  // deletes it.
  EXPECT_EQ(ok("EXPIRE", {"gone", 0}), Value(1));
  EXPECT_EQ(ok("EXISTS", {"gone"}), Value(0));

  // SET's own deadline, KEEPTTL, and a SET without either clearing the deadline.
  EXPECT_EQ(ok("SET", {"t", 1, "EX", 5}), Value("OK"));
  EXPECT_EQ(ok("TTL", {"t"}), Value(5));
  EXPECT_EQ(ok("SET", {"t", 2, "KEEPTTL"}), Value("OK"));
  // Still 5, since the clock has not moved and KEEPTTL carried the deadline over to the new value.
  EXPECT_EQ(ok("TTL", {"t"}), Value(5));
  EXPECT_EQ(ok("SET", {"t", 3}), Value("OK"));
  EXPECT_EQ(ok("TTL", {"t"}), Value(-1));
  EXPECT_EQ(ok("SET", {"p", 1, "px", 1500}), Value("OK"));
  // 1500 ms rounds up to 2 s, while the 400 ms above rounded down to 0: TTL rounds to the nearest
  // second.
  EXPECT_EQ(ok("TTL", {"p"}), Value(2));

  // The conditions of EXPIRE.
  ok("SET", {"c", 1});
  // XX needs a deadline to be there already, and c has none yet, so nothing is set.
  EXPECT_EQ(ok("EXPIRE", {"c", 100, "XX"}), Value(0));
  EXPECT_EQ(ok("EXPIRE", {"c", 100, "NX"}), Value(1));
  EXPECT_EQ(ok("EXPIRE", {"c", 50, "NX"}), Value(0));
  // GT accepts only a later deadline; 50 is not beyond the current 100. The next line moves it to
  // 200, and LT then accepts 20 because it is earlier.
  EXPECT_EQ(ok("EXPIRE", {"c", 50, "GT"}), Value(0));
  EXPECT_EQ(ok("EXPIRE", {"c", 200, "gt"}), Value(1));
  EXPECT_EQ(ok("EXPIRE", {"c", 20, "LT"}), Value(1));
  EXPECT_EQ(ok("TTL", {"c"}), Value(20));
}

TEST_F(RedisStoreTest, SetConditionsAndTheOldValue) {
  EXPECT_EQ(ok("SET", {"n", 1, "NX"}), Value("OK"));
  // A SET whose condition fails is not an error: it replies null and leaves the stored 1 alone.
  EXPECT_EQ(ok("SET", {"n", 2, "NX"}), Value());
  EXPECT_EQ(ok("GET", {"n"}), Value(1));
  EXPECT_EQ(ok("SET", {"absent", 1, "XX"}), Value());
  EXPECT_EQ(ok("EXISTS", {"absent"}), Value(0));
  // With GET the reply is the value from before the write, here 1, in place of "OK".
  EXPECT_EQ(ok("SET", {"n", 3, "XX", "GET"}), Value(1));
  EXPECT_EQ(ok("SET", {"n", 4, "NX", "GET"}), Value(3));  // not set; the old value all the same
  EXPECT_EQ(ok("GET", {"n"}), Value(3));
}

TEST_F(RedisStoreTest, MgetAndMsetReadKeysAsTexts) {
  // The empty string is a valid key, and the integer 7 becomes the key "7".
  EXPECT_EQ(ok("MSET", {"a", 1, "", "empty", 7, "seven"}), Value("OK"));
  // Replies come in the order of the arguments, with null for a missing key so that the positions
  // still match.
  EXPECT_EQ(ok("MGET", {"a", 7, "missing", ""}), Value(Array{1, "seven", Value(), "empty"}));
  EXPECT_EQ(err("MSET", {"x", 1, "y"}),
            "node execution failed: MSET requires an even number of arguments: key value [key value ...]");
  // The odd count is found before any write, so even the complete pair x 1 was not stored.
  EXPECT_EQ(ok("EXISTS", {"x"}), Value(0));
  // A pair that cannot be read stops the command before any pair is set.
  EXPECT_NE(err("MSET", {"p", 1, Array{}, 2}), "<ok>");
  // The good pair p 1 comes first, so its absence proves that all keys are converted before the
  // first write.
  EXPECT_EQ(ok("EXISTS", {"p"}), Value(0));
}

TEST_F(RedisStoreTest, KeysGlobsAsRedisDoes) {
  for (const char* key : {"user:1", "user:22", "a*b", "axb", "ab", "a?b", "h[l]lo", "hello", "hallo", "other"})
    ok("SET", {key, 1});
  // A stream among the strings, so that the patterns below also have to find keys of the other
  // kind.
  ok("XADD", {"user:stream", "*", "f", 1});
  // Sorts the reply of KEYS by key text, so the expectations do not depend on the order in which
  // the store lists its keys.
  auto sorted_keys = [&](const char* pattern) {
    Array keys = ok("KEYS", {pattern}).as_array();
    std::ranges::sort(keys, [](const Value& a, const Value& b) { return a.as_string() < b.as_string(); });
    return Value(std::move(keys));
  };
  EXPECT_EQ(sorted_keys("user:*"), Value(Array{"user:1", "user:22", "user:stream"}));
  // The star also matches an empty run, hence "ab", and the keys that contain a literal star or
  // question mark, hence "a*b" and "a?b".
  EXPECT_EQ(sorted_keys("a*b"), Value(Array{"a*b", "a?b", "ab", "axb"}));
  // The pattern that arrives is a\*b; the backslash makes the star literal, so only the key spelt
  // that way matches.
  EXPECT_EQ(sorted_keys("a\\*b"), Value(Array{"a*b"}));
  EXPECT_EQ(sorted_keys("user:?"), Value(Array{"user:1"}));
  EXPECT_EQ(sorted_keys("h[ae]llo"), Value(Array{"hallo", "hello"}));
  // The caret negates the class: "hello" drops out and "hallo" stays. "h[l]lo" is one character
  // too long for this pattern.
  EXPECT_EQ(sorted_keys("h[^e]llo"), Value(Array{"hallo"}));
  EXPECT_EQ(sorted_keys("h[a-b]llo"), Value(Array{"hallo"}));
  // Only the opening bracket is escaped. Without an open class the closing one is an ordinary
  // character.
  EXPECT_EQ(sorted_keys("h\\[l]lo"), Value(Array{"h[l]lo"}));
  // Ten strings from the loop plus the stream make 11.
  EXPECT_EQ(sorted_keys("*").as_array().size(), 11u);
}

// Every form a command does not take is refused: too few or too many arguments, an option it
// does not know, a value that is no integer, an id that is no stream id.
TEST_F(RedisStoreTest, ErrorTextsOfTheCommandTable) {
  struct Case {
    const char* name;
    Array args;
    const char* message;
  };
  // All rows run in turn on one store, so no row may leave anything behind. The XGROUP row that
  // needs a missing key and the NOGROUP row hold only while the XADD rows before them have not
  // created "s". Command names are reported in upper case ("ping" gives PING), but a wrong
  // subcommand or option is quoted as it was written.
  const Case cases[] = {
      {"FLUSHALL", {}, "node execution failed: unsupported Redis command: FLUSHALL"},
      {"ping", {}, "node execution failed: unsupported Redis command: PING"},
      {"SET", {"k"},
       "node execution failed: SET requires at least 2 arguments: key value [NX|XX] [GET] [EX s|PX ms|KEEPTTL]"},
      {"SET", {"k", 1, "NX", "XX"}, "node execution failed: ERR syntax error"},
      {"SET", {"k", 1, "EX", 5, "PX", 10}, "node execution failed: ERR syntax error"},
      {"SET", {"k", 1, "EX"}, "node execution failed: ERR syntax error"},
      {"SET", {"k", 1, "fast"}, "node execution failed: ERR syntax error"},
      {"SET", {"k", 1, "EX", 0}, "node execution failed: ERR invalid expire time in 'set' command"},
      {"SET", {"k", 1, "EX", "soon"}, "node execution failed: ERR value is not an integer or out of range"},
      {"SET", {"k", 1, "EXAT", 5}, "node execution failed: SET EXAT is not supported by the in-process keyspace"},
      {"GET", {}, "node execution failed: GET requires 1 argument: key"},
      {"GET", {"a", "b"}, "node execution failed: GET requires 1 argument: key"},
      {"DEL", {}, "node execution failed: DEL requires at least 1 argument: key"},
      {"EXISTS", {}, "node execution failed: EXISTS requires at least 1 argument: key"},
      {"EXPIRE", {"k"}, "node execution failed: EXPIRE requires 2 arguments: key seconds [NX|XX|GT|LT]"},
      {"EXPIRE", {"k", 1.5}, "node execution failed: ERR value is not an integer or out of range"},
      {"EXPIRE", {"k", 10, "SOON"}, "node execution failed: ERR Unsupported option SOON"},
      {"TTL", {}, "node execution failed: TTL requires 1 argument: key"},
      {"KEYS", {}, "node execution failed: KEYS requires 1 argument: pattern"},
      {"MGET", {}, "node execution failed: MGET requires at least 1 argument: key"},
      {"PUBLISH", {"c"}, "node execution failed: PUBLISH requires 2 arguments: channel message"},
      {"SUBSCRIBE", {}, "node execution failed: SUBSCRIBE requires 1 argument: channel (one channel per fetch)"},
      {"SUBSCRIBE", {"a", "b"}, "node execution failed: SUBSCRIBE requires 1 argument: channel (one channel per fetch)"},
      {"XADD", {"s", "*", "f"}, "node execution failed: XADD requires at least 4 arguments: stream * field value"},
      {"XADD", {"s", "*", "f", 1, "g"}, "node execution failed: XADD field-value pairs must be even"},
      {"XADD", {"s", "5-0", "f", 1}, "node execution failed: XADD only supports auto-generated IDs ('*'), got '5-0'"},
      {"XLEN", {}, "node execution failed: XLEN requires 1 argument: stream"},
      {"XRANGE", {"s", "-"}, "node execution failed: XRANGE requires 3 arguments: stream start end [COUNT count]"},
      {"XRANGE", {"s", "-", "+", "COUNT"}, "node execution failed: ERR syntax error"},
      {"XRANGE", {"s", "x", "+"}, "node execution failed: ERR Invalid stream ID specified as stream command argument"},
      {"XREAD", {"COUNT", 1, "STREAMS", "s"}, "node execution failed: XREAD reads one stream here: STREAMS stream id"},
      {"XREAD", {"COUNT", 1, "STREAMS", "s", "t", "0", "0"},
       "node execution failed: XREAD requires 3 to 5 arguments: [COUNT count] STREAMS stream id (one stream)"},
      {"XREAD", {"BLOCK", 1, "STREAMS", "s", "0"},
       "node execution failed: XREAD BLOCK is not supported by the in-process keyspace: a read never waits"},
      {"XREAD", {"count", 2.5, "STREAMS", "s", "0"}, "node execution failed: ERR value is not an integer or out of range"},
      {"XREAD", {"COUNT", 2, "Keys", "s", "0"}, "node execution failed: ERR syntax error"},
      {"XREAD", {"STREAMS", "s", "later"},
       "node execution failed: ERR Invalid stream ID specified as stream command argument"},
      {"XGROUP", {"CREATE", "s", "g"},
       "node execution failed: XGROUP CREATE requires 4 arguments: CREATE stream group id [MKSTREAM]"},
      {"XGROUP", {"Destroy", "s", "g", "0"},
       "node execution failed: XGROUP subcommand must be 'CREATE', got 'Destroy'"},
      {"XGROUP", {"CREATE", "s", "g", "$"},
       "node execution failed: ERR The XGROUP subcommand requires the key to exist. Note that for CREATE you may want "
       "to use the MKSTREAM option to create an empty stream automatically. (key 's')"},
      {"XGROUP", {"CREATE", "s", "g", "$", "ENTRIESREAD"}, "node execution failed: ERR syntax error"},
      {"XREADGROUP", {"GROUP", "g", "c", "COUNT", 1, "STREAMS", "s"},
       "node execution failed: XREADGROUP reads one stream here: STREAMS stream id"},
      {"XREADGROUP", {"BLOCK", "g", "c", "COUNT", 1, "STREAMS", "s", ">"},
       "node execution failed: XREADGROUP expected 'GROUP', got 'BLOCK'"},
      {"XREADGROUP", {"GROUP", "g", "c", "LIMIT", 1, "STREAMS", "s", ">"}, "node execution failed: ERR syntax error"},
      {"XREADGROUP", {"GROUP", "g", "c", "COUNT", 1.5, "STREAMS", "s", ">"},
       "node execution failed: ERR value is not an integer or out of range"},
      {"XREADGROUP", {"GROUP", "g", "c", "STREAMS", "s", "0"},
       "node execution failed: XREADGROUP reads new entries ('>') only: the in-process keyspace keeps no "
       "pending-entries list, got '0'"},
      {"XREADGROUP", {"group", "g", "c", "COUNT", 1, "STREAMS", "s", ">"},
       "node execution failed: NOGROUP No such key 's' or consumer group 'g' in XREADGROUP with GROUP option"},
      {"GET", {Array{1}}, "invalid input 'GET key': expected a string or a scalar, got an array (value not shown)"},
      {"GET", {Value()}, "invalid input 'GET key': expected a string or a scalar, got null (value not shown)"},
      {"XADD", {"s", "*", ValueMap{}, 1}, "invalid input 'XADD field': expected a string or a scalar, got an object (value not shown)"},
  };
  // EXPECT rather than ASSERT, so one wrong text does not hide the rows after it; the command name
  // streamed at the end tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(err(c.name, c.args), c.message) << c.name;
  EXPECT_EQ(ok("XLEN", {"s"}), Value(0));  // the refused XADDs stored nothing
  EXPECT_EQ(ok("EXISTS", {"k"}), Value(0));  // nor the refused SETs
}

// A stream is a key: EXISTS, DEL and KEYS see it, and a command of the other kind is refused.
TEST_F(RedisStoreTest, StreamsAndStringsShareTheKeyspace) {
  ok("XADD", {"s", "*", "f", 1});
  ok("SET", {"k", 1});
  const std::string wrong = "node execution failed: WRONGTYPE Operation against a key holding the wrong kind of value";
  EXPECT_EQ(err("GET", {"s"}), wrong);
  // A plain SET does not replace a stream here; the stream has to be deleted first.
  EXPECT_EQ(err("SET", {"s", 1}), wrong);
  EXPECT_EQ(err("XADD", {"k", "*", "f", 1}), wrong);
  EXPECT_EQ(err("XLEN", {"k"}), wrong);
  EXPECT_EQ(ok("EXISTS", {"s", "k"}), Value(2));
  EXPECT_EQ(ok("DEL", {"s"}), Value(1));
  EXPECT_EQ(ok("EXISTS", {"s"}), Value(0));
  // Once deleted, the stream counts as empty: XLEN answers 0 for a missing key instead of an
  // error.
  EXPECT_EQ(ok("XLEN", {"s"}), Value(0));
}

TEST_F(RedisStoreTest, ChannelsQueueUntilOneFetch) {
  // A fetch from a channel without messages returns an empty array at once instead of waiting.
  EXPECT_EQ(ok("SUBSCRIBE", {"events"}), Value(Array{}));
  EXPECT_EQ(ok("PUBLISH", {"events", ValueMap{{"a", 1}}}), Value(1));
  // Null is a message like any other. It is queued and comes back below as its own element, so an
  // empty fetch and a null message stay distinct.
  EXPECT_EQ(ok("PUBLISH", {"events", Value()}), Value(1));
  EXPECT_EQ(ok("GET", {"events"}), Value());  // separate namespaces
  // The fetch returns the messages in the order they were published and empties the queue, which
  // is why the next one gets nothing.
  EXPECT_EQ(ok("SUBSCRIBE", {"events"}), Value(Array{ValueMap{{"a", 1}}, Value()}));
  EXPECT_EQ(ok("SUBSCRIBE", {"events"}), Value(Array{}));
}

TEST_F(RedisStoreTest, StreamIdsShareOneSequenceAndReadsCompareIds) {
  // The field a is given twice and the last value wins, so the entry read back below holds only a
  // = 2.
  EXPECT_EQ(ok("XADD", {"s", "*", "a", 1, "a", 2}), Value("1-0"));
  // The counter belongs to the store, not to the stream: t gets 2-0 although it is empty, and the
  // next entry of s is therefore 3-0.
  EXPECT_EQ(ok("XADD", {"t", "*", "f", true}), Value("2-0"));
  EXPECT_EQ(ok("XADD", {"s", "*", "b", "x"}), Value("3-0"));
  EXPECT_EQ(ok("XLEN", {"s"}), Value(2));
  EXPECT_EQ(ok("XRANGE", {"t", "-", "+"}), Value(Array{entry("2-0", {{"f", true}})}));
  const Value first = entry("1-0", {{"a", 2}});
  const Value third = entry("3-0", {{"b", "x"}});
  EXPECT_EQ(ok("XRANGE", {"s", "-", "+"}), Value(Array{first, third}));
  // The start "3" gives no sequence number, and the range up to 3-9 still includes 3-0.
  EXPECT_EQ(ok("XRANGE", {"s", "3", "3-9"}), Value(Array{third}));
  // An opening parenthesis excludes the bound itself, so 1-0 is left out here and 3-0 in the line
  // below.
  EXPECT_EQ(ok("XRANGE", {"s", "(1-0", "+"}), Value(Array{third}));
  EXPECT_EQ(ok("XRANGE", {"s", "-", "(3-0"}), Value(Array{first}));
  EXPECT_EQ(ok("XRANGE", {"s", "-", "+", "COUNT", 1}), Value(Array{first}));
  // COUNT 0 asks XRANGE for no entries, whereas XREAD below takes 0 or a negative count as no
  // limit. The two must not share one rule.
  EXPECT_EQ(ok("XRANGE", {"s", "-", "+", "COUNT", 0}), Value(Array{}));
  EXPECT_EQ(ok("XREAD", {"COUNT", 10, "STREAMS", "s", "0"}), Value(Array{first, third}));
  // XREAD returns entries strictly after the given id, so a reader can pass the last id it saw
  // without getting that entry twice.
  EXPECT_EQ(ok("XREAD", {"STREAMS", "s", "1-0"}), Value(Array{third}));
  EXPECT_EQ(ok("XREAD", {"COUNT", 0, "STREAMS", "s", "0"}), Value(Array{first, third}));  // no limit
  EXPECT_EQ(ok("XREAD", {"COUNT", -1, "STREAMS", "s", "0"}), Value(Array{first, third}));
  // A stream that does not exist reads as empty and is not an error.
  EXPECT_EQ(ok("XREAD", {"COUNT", 1, "STREAMS", "nope", "0"}), Value(Array{}));
  // "$" is the last entry when the read runs: nothing is newer yet.
  EXPECT_EQ(ok("XREAD", {"COUNT", 10, "STREAMS", "s", "$"}), Value(Array{}));
}

TEST_F(RedisStoreTest, GroupsDeliverEachEntryOncePerGroup) {
  ok("XADD", {"s", "*", "n", 1});
  ok("XADD", {"s", "*", "n", 2});
  // Reads at most one new entry for a consumer, so each call shows how far its group has moved.
  auto read = [&](const char* group, const char* consumer) {
    return ok("XREADGROUP", {"GROUP", group, consumer, "COUNT", 1, "STREAMS", "s", ">"});
  };
  // Starting at "0" puts both existing entries ahead of the group g.
  EXPECT_EQ(ok("XGROUP", {"create", "s", "g", "0"}), Value("OK"));
  // "$" starts the group after the last entry, 2-0, so it sees only what is added later: nothing
  // at first, then 3-0.
  EXPECT_EQ(ok("XGROUP", {"CREATE", "s", "late", "$"}), Value("OK"));
  // The refused command must not move the existing group. Had it taken the new start id, the next
  // read would not return 1-0.
  EXPECT_EQ(err("XGROUP", {"CREATE", "s", "g", "1"}), "node execution failed: BUSYGROUP Consumer Group name already exists");
  EXPECT_EQ(read("g", "c1"), Value(Array{entry("1-0", {{"n", 1}})}));
  // The position belongs to the group, not to the consumer: c1 took 1-0, so c2 gets 2-0 and
  // nothing is left for c1.
  EXPECT_EQ(read("g", "c2"), Value(Array{entry("2-0", {{"n", 2}})}));
  EXPECT_EQ(read("g", "c1"), Value(Array{}));
  EXPECT_EQ(read("late", "c1"), Value(Array{}));
  ok("XADD", {"s", "*", "n", 3});
  // NOACK is accepted, and COUNT may be left out.
  EXPECT_EQ(ok("XREADGROUP", {"GROUP", "late", "c1", "NOACK", "STREAMS", "s", ">"}),
            Value(Array{entry("3-0", {{"n", 3}})}));
  // MKSTREAM makes the stream a group is created on.
  EXPECT_EQ(ok("XGROUP", {"CREATE", "fresh", "g", "$", "MKSTREAM"}), Value("OK"));
  EXPECT_EQ(ok("EXISTS", {"fresh"}), Value(1));
  // The new stream exists as a key while it has no entries.
  EXPECT_EQ(ok("XLEN", {"fresh"}), Value(0));
}

TEST(RedisStreamIds, ParsedAsRedisReadsThem) {
  // An id of nullopt means that the text must be refused.
  struct Case {
    std::string_view text;
    std::optional<StreamId> id;
  };
  // The largest 64-bit value must parse, and the text one above it must be refused rather than
  // wrap round to 0.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The 9 passed to the parser is the sequence number used when the text has none: "5" gives 5-9,
  // while "5-3" keeps its 3. Signs, trailing letters and an empty part after the dash are refused.
  // At least one row has to name Case, because the type of the braced list is deduced from it.
  for (const Case& c : {Case{"5-0", StreamId{5, 0}}, {"5", StreamId{5, 9}}, {"5-3", StreamId{5, 3}}, {"0", StreamId{0, 9}},
                        {"18446744073709551615-0", StreamId{kMax, 0}}, {"$", std::nullopt}, {"", std::nullopt},
                        {"+7-1", std::nullopt}, {"-3", std::nullopt}, {"1a-0", std::nullopt}, {"5-", std::nullopt},
                        {"18446744073709551616", std::nullopt}})
    EXPECT_EQ(parse_stream_id(c.text, 9), c.id) << c.text;
}

// The glob of KEYS, compared with what Redis answers for the same pattern and key.
TEST(RedisGlob, MatchesAsKeysDoes) {
  struct Case {
    std::string_view pattern, key;
    bool matches;
  };
  // Odd patterns are settled, not refused: "[c-a]" works as a-c, "[]" closes at once and matches
  // nothing, "[a" ends with the pattern, and a trailing backslash stands for itself, so it needs a
  // character that "a" lacks. In the last row many stars meet a long run of a's without a b, where
  // a matcher that tries every split would take very long.
  for (const Case& c : {Case{"a*b", "ab", true}, {"a*b", "axxb", true}, {"a*b", "axxbc", false}, {"*", "", true},
                        {"", "", true}, {"?", "", false}, {"a?c", "abc", true}, {"a\\?c", "abc", false},
                        {"a\\?c", "a?c", true}, {"[abc]", "b", true}, {"[^abc]", "b", false}, {"[a-c]x", "bx", true},
                        {"[c-a]x", "bx", true}, {"[]a]", "a", false}, {"[a", "a", true}, {"[\\]]", "]", true},
                        {"a\\", "a", false}, {"**a", "ba", true}, {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}})
    EXPECT_EQ(glob_matches(c.pattern, c.key), c.matches) << c.pattern << " / " << c.key;
}

TEST(RedisCommandText, ScalarsConvertOthersAreRefused) {
  struct Case {
    Value value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Whole floats lose their fraction (2.0 gives "2"), and 1e20, beyond the 64-bit integers, is
  // written in full digits without an exponent.
  for (const Case& c : {Case{true, "true"}, {false, "false"}, {-12, "-12"}, {2.0, "2"}, {1.5, "1.5"},
                        {1e20, "100000000000000000000"}, {std::nan(""), "NaN"}, {inf, "inf"}, {-inf, "-inf"},
                        {"text", "text"}}) {
    auto text = value_to_command_text(c.value, "label");
    // ASSERT leaves the test here, before the next line would dereference an empty result.
    ASSERT_TRUE(text.has_value()) << c.value.debug();
    EXPECT_EQ(*text, c.text);
  }
  // Bytes are refused like null, arrays and objects, even where they would be readable as text.
  for (const Value& v : {Value(), Value::bytes("b"), Value(Array{}), Value(ValueMap{})}) {
    auto text = value_to_command_text(v, "GET key");
    ASSERT_FALSE(text.has_value()) << v.debug();
    // Only the start is compared, because the end names the kind of value, which differs from row
    // to row. The label passed in appears as the name of the input.
    EXPECT_TRUE(text.error().message().starts_with("invalid input 'GET key': expected a string or a scalar, got "))
        << text.error().message();
  }
}

}  // namespace
}  // namespace verided::nodes::redis
