// The node library's frame: the first-hop permission and target check, the clock reading
// and the field encoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "nodes/backends.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_egress.hpp"
#include "nodes/node_sql.hpp"
#include "nodes/node_util.hpp"
#include "support/event_capture.hpp"
#include "support/run_task.hpp"

namespace verided::nodes {
namespace {

using core::Value;
using core::ValueMap;

// Sets VERIDED_EGRESS_REFUSE_PRIVATE for one scope.
class PostureScope {
 public:
  // No value removes the variable, while a given one replaces what is there. The environment
  // belongs to the whole process, so the setting reaches all code that runs during the scope.
  explicit PostureScope(std::optional<const char*> value) {
    if (value)
      setenv("VERIDED_EGRESS_REFUSE_PRIVATE", *value, 1);
    else
      unsetenv("VERIDED_EGRESS_REFUSE_PRIVATE");
  }
  // Clears the variable instead of restoring an earlier value, so scopes must not be nested: the
  // end of an inner one would also end the outer one's setting.
  ~PostureScope() { unsetenv("VERIDED_EGRESS_REFUSE_PRIVATE"); }
};

// Every hostile form of a number compared to a limit: each that reaches a count setting is
// refused naming the key, never the default and never passed.
TEST(BoundedCount, RefusesEveryValueThatIsNotACountInRange) {
  // The largest value accepted. The refused table holds 4294967296, one above it, and the checks
  // after the loop take the limit itself.
  constexpr std::uint64_t kMax = 4294967295;
  const std::string range = "invalid input 'n': expected an integer from 0 to 4294967295, got ";
  struct Case {
    Value value;
    std::string got;
  };
  // Kind is checked before range: 3.0 is refused as a float although it is whole and within range.
  // Integers outside the range are quoted in the message, while values of other kinds are named by
  // kind and not shown.
  const std::vector<Case> refused{
      {Value(std::numeric_limits<double>::quiet_NaN()), "a float (value not shown)"},
      {Value(std::numeric_limits<double>::infinity()), "a float (value not shown)"},
      {Value(-std::numeric_limits<double>::infinity()), "a float (value not shown)"},
      {Value(-0.0), "a float (value not shown)"},
      {Value(1e308), "a float (value not shown)"},
      {Value(3.0), "a float (value not shown)"},
      {Value(-1), "-1"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::int64_t{4294967296}), "4294967296"},
      {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Value("3"), "a string (value not shown)"},
      {Value(true), "a boolean (value not shown)"},
      {Value(core::Array{Value(3)}), "an array (value not shown)"},
      {Value(ValueMap{{"n", 3}}), "an object (value not shown)"},
  };
  for (const Case& c : refused) {
    // The fallback of 7 lies within the range, so quietly using it would come back as a success
    // and trip the assertion below.
    auto read = node_config::bounded_count(ValueMap{{"n", c.value}}, "n", 7, kMax);
    ASSERT_FALSE(read) << c.value.debug();
    EXPECT_EQ(read.error().message(), range + c.got) << c.value.debug();
    EXPECT_TRUE(read.error().is<workflow::node_errors::InvalidInput>());
  }
  // Absent and null are unset: the fallback. The ends of the range are taken.
  EXPECT_EQ(node_config::bounded_count(ValueMap{}, "n", 7, kMax).value(), 7u);
  // A key holding null reads the same as a missing key, unlike the other values of a wrong kind
  // above.
  EXPECT_EQ(node_config::bounded_count(ValueMap{{"n", Value()}}, "n", 7, kMax).value(), 7u);
  EXPECT_EQ(node_config::bounded_count(ValueMap{{"n", 0}}, "n", 7, kMax).value(), 0u);
  EXPECT_EQ(node_config::bounded_count(ValueMap{{"n", std::int64_t{4294967295}}}, "n", 7, kMax).value(), kMax);
  // The unbounded form says so; the one-or-more form refuses zero; a list element is named.
  EXPECT_EQ(node_config::bounded_count(ValueMap{{"n", -2}}, "n", 7, std::numeric_limits<std::uint64_t>::max())
                .error()
                .message(),
            "invalid input 'n': expected a non-negative integer, got -2");
  // The lower bound in the message moves to 1 along with the rule, so the text stays true for this
  // form.
  EXPECT_EQ(node_config::bounded_positive_count(ValueMap{{"n", 0}}, "n", 7, 10).error().message(),
            "invalid input 'n': expected an integer from 1 to 10, got 0");
  // This form takes a pointer to the value and a label that is used as is in the message, which
  // lets a list element be named by its full path.
  const Value element(2.5);
  EXPECT_EQ(node_config::bounded_count(&element, "targets[3].timeout_ms", 7, kMax).error().message(),
            "invalid input 'targets[3].timeout_ms': expected an integer from 0 to 4294967295, got a float (value not shown)");
  // A null pointer stands for an absent element and gives the fallback.
  EXPECT_EQ(node_config::bounded_count(nullptr, "targets[3].timeout_ms", 7, kMax).value(), 7u);
}

TEST(FirstHopPermission, FollowsThePostureAndTheKey) {
  struct Case {
    std::optional<const char*> posture;
    std::optional<bool> key;
    bool permitted;
  };
  // An unset variable or "off" permits, and then a key of false does not forbid. "1", "on " with
  // its trailing space and even an unknown word such as "banana" refuse, so a misspelt setting
  // errs towards refusing. A key of true permits in spite of the posture.
  for (const Case& c : {Case{std::nullopt, std::nullopt, true}, Case{std::nullopt, false, true},
                        Case{"off", false, true}, Case{"on ", std::nullopt, false}, Case{"1", false, false},
                        Case{"1", true, true}, Case{"banana", std::nullopt, false}}) {
    // Built anew on each pass, so no case sees the setting of the one before.
    PostureScope posture(c.posture);
    EXPECT_EQ(node_config::first_hop_permission(c.key), c.permitted) << c.posture.value_or("<unset>");
  }
}

TEST(TargetCheck, RefusesBadUrlsAndInternalHostsWithoutPermission) {
  struct Case {
    const char* url;
    bool permission;
    const char* error;  // "" when the URL passes
  };
  // Permission lifts the internal address rule alone: the ftp and malformed URLs are given it and
  // still fail. The host in the message is the parsed one, so LocalHost. appears in lower case
  // with its dot kept, an IPv6 address keeps its brackets and the port is left out.
  const Case cases[] = {
      {"https://example.com/x", false, ""},
      {"http://127.0.0.1:8080/", true, ""},
      {"http://127.0.0.1:8080/", false,
       "invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, got the "
       "internal network address '127.0.0.1'"},
      {"http://[::1]/", false,
       "invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, got the "
       "internal network address '[::1]'"},
      {"http://LocalHost./", false,
       "invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, got the "
       "internal network address 'localhost.'"},
      {"http://10.1.2.3/", false,
       "invalid input 'url': expected a public destination, or `allow_private_targets: true` on this node, got the "
       "internal network address '10.1.2.3'"},
      {"ftp://example.com/", true, "invalid input 'url': expected an http or https URL, got scheme 'ftp'"},
      {"not a url", true,
       "invalid input 'url': expected an http or https URL, got a malformed URL (relative URL without a base)"},
  };
  for (const Case& c : cases) {
    auto result = node_egress::check_target_url(c.url, "url", c.permission);
    // A pass is turned into an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(result ? "" : result.error().message(), c.error) << c.url;
  }
}

TEST(NodeUtil, UnixNowWarnsAndGivesZeroBeforeTheEpoch) {
  // The capture must exist before the call it watches, or the warning would be missed.
  testing::DiagCapture capture;
  // The clock is passed in as a callable, which lets the test choose a time five seconds before
  // 1970. Cast to unsigned, −5 would become a huge number of seconds, hence the zero.
  const auto before_epoch = [] { return std::chrono::system_clock::time_point(-std::chrono::seconds(5)); };
  EXPECT_EQ(node_util::unix_now(before_epoch), 0u);
  const auto events = capture.events_for("verided_nodes::enterprise");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Warn);
  // 61,999 milliseconds give 61: part seconds are cut off, not rounded up to 62.
  EXPECT_EQ(node_util::unix_now([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(61'999)); }),
            61u);
}

TEST(NodeUtil, NetstringFieldsReadBackUnambiguously) {
  std::string buffer;
  node_util::append_netstring_field(buffer, "");
  node_util::append_netstring_field(buffer, "hello world!");
  // The explicit length keeps the zero byte and the comma after it, where a plain literal would
  // end at the zero.
  node_util::append_netstring_field(buffer, std::string_view("a\0,", 3));
  // Each field is its byte length, a colon, the bytes and a comma. A reader goes by the length, so
  // the comma inside the third field cannot be taken for its end. The fields take 3, 16 and 6
  // bytes, which makes the 25 given here.
  EXPECT_EQ(buffer, std::string("0:,12:hello world!,3:a\0,,", 25));
}

TEST(NodeSql, ContextRegistryOrOneSharedDefault) {
  workflow::ExecutionContext bare{"r", "n"};
  const auto first = node_sql::resource_registry(bare);
  ASSERT_NE(first, nullptr);
  // The same pointer for another run and node shows that contexts without a registry share one, so
  // what is registered through one context can be found through the other.
  EXPECT_EQ(node_sql::resource_registry(workflow::ExecutionContext{"r2", "m"}), first);
  workflow::ExecutionContext carrying{"r", "n"};
  carrying.resources = std::make_shared<workflow::ResourceRegistry>(4);
  EXPECT_EQ(node_sql::resource_registry(carrying), carrying.resources);
}

TEST(NodeSql, ValuesBecomeStatementArguments) {
  std::vector<sql::Value> arguments;
  // The byte literal is split in two because a hex escape takes as many hex digits as follow:
  // written in one piece, \x01b would be the single byte 0x1B.
  for (const Value& v : {Value(), Value(true), Value(7), Value(0.5), Value("t"), Value::bytes("\x01" "b"),
                         Value(core::Array{1, "a"}), Value(ValueMap{{"k", nullptr}})})
    node_sql::value_to_sql_argument(arguments, v);
  // Scalars keep their own type, while arrays and objects become compact JSON text. A null on its
  // own is SQL null, but inside an object it stays a JSON null.
  const std::vector<sql::Value> expected{sql::Null{}, true, std::int64_t{7}, 0.5, std::string("t"),
                                         sql::Bytes{1, 'b'}, std::string("[1,\"a\"]"), std::string("{\"k\":null}")};
  EXPECT_EQ(arguments, expected);
}

// Keeps what the insert hands it.
class RecordingDocumentStore final : public backends::DocumentStoreBackend {
 public:
  // Mutable because store is const and still has to record its call.
  mutable std::vector<std::pair<std::string, ValueMap>> stored;
  async::Task<backends::Outcome> aggregate(std::string, core::Array) const override { co_return Value(); }
  async::Task<backends::Outcome> find(std::string, ValueMap) const override { co_return Value(); }
  async::Task<backends::Outcome> find_one(std::string, ValueMap) const override { co_return Value(); }
  async::Task<backends::Outcome> update(std::string, ValueMap, ValueMap) const override { co_return Value(); }
  async::Task<backends::Outcome> remove(std::string, ValueMap) const override { co_return Value(); }
  async::Task<backends::Outcome> count(std::string, ValueMap) const override { co_return Value(); }

 protected:
  async::Task<backends::Outcome> store(std::string, std::string id, ValueMap document) const override {
    // The id is copied here, since the next line moves it into the result. The document is not
    // needed again and can be moved at once.
    stored.emplace_back(id, std::move(document));
    co_return Value::from_string(std::move(id));
  }
};

TEST(DocumentStoreBackend, InsertStoresUnderAFreshRandomId) {
  RecordingDocumentStore store;
  // The caller's own _id is there to be replaced, while the other field must survive.
  ValueMap given{{"_id", "mine"}, {"name", "a"}};
  { auto dropped = store.insert("c", given); }
  // The task above was created and destroyed without being run, so nothing may be stored: creating
  // it must not start the work.
  EXPECT_TRUE(store.stored.empty());
  ASSERT_TRUE(async::testing::run_task(store.insert("c", given)));
  ASSERT_TRUE(async::testing::run_task(store.insert("c", ValueMap{})));
  ASSERT_EQ(store.stored.size(), 2u);
  const auto& [first_id, first] = store.stored[0];
  // A UUID in text form has 32 hex digits and 4 hyphens. The version digit opens the third group,
  // at index 8 + 1 + 4 + 1 = 14.
  EXPECT_EQ(first_id.size(), 36u);
  EXPECT_EQ(first_id[14], '4');  // version 4
  EXPECT_EQ(*first.find("_id"), Value(first_id));
  EXPECT_EQ(*first.find("name"), Value("a"));
  // An empty document is stored with the id as its sole field, the same id that the store was
  // given as key.
  EXPECT_EQ(store.stored[1].second, (ValueMap{{"_id", store.stored[1].first}}));
  EXPECT_NE(store.stored[1].first, first_id);
}

}  // namespace
}  // namespace verided::nodes
