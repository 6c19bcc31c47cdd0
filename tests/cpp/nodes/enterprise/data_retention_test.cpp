// DataRetentionPolicyNode: the expiry rule with its policy fallbacks, exemptions and
// saturated arithmetic (the exact boundary is reached through saturation, so no test
// depends on the clock ticking), the three operations and the refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "nodes/enterprise/enterprise_nodes.hpp"
#include "support/node_driver.hpp"

namespace verided::nodes::enterprise {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using testing::error_of;
using testing::make_node;
using testing::run;

// Seconds in a day; periods are given in days, while ages and created_at are in seconds.
constexpr std::int64_t kDay = 86400;
// This and kMin are the ends of the 64-bit range, used to push ages and periods past what the
// arithmetic can hold.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Whole seconds since 1970, the unit of created_at. The node reads the clock later than the test
// does, so exact ages cannot be assumed.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A record created `days` days (plus `extra` seconds) before now.
Value aged(std::string_view id, std::int64_t days, std::int64_t extra = 0, std::optional<std::string_view> category = {}) {
  // A larger age means a smaller created_at, and a negative extra makes the record younger: 365
  // days with -60 is a minute short of 365 days. Negative days put the creation in the future.
  ValueMap record{{"id", id}, {"created_at", now() - days * kDay - extra}};
  // Without a category the key is left out, not set to null, so the record really is
  // uncategorised.
  if (category) record.insert("category", *category);
  return Value(std::move(record));
}

// Runs one operation per call on a shared node. Leaving out the policy argument omits the input
// entirely, which is how the tests reach the default retention.
class DataRetentionTest : public ::testing::Test {
 protected:
  ValueMap ok(std::string_view operation, Array records, std::optional<Value> policy = {}) const {
    ValueMap inputs{{"operation", operation}, {"records", std::move(records)}};
    if (policy) inputs.insert("policy", *policy);
    auto out = run(*node_, std::move(inputs));
    EXPECT_TRUE(out) << error_of(out);
    return out ? *out : ValueMap{};
  }
  // The expired and retained ids of an evaluation.
  std::pair<Value, Value> evaluate(Array records, std::optional<Value> policy = {}) const {
    const ValueMap out = ok("evaluate", std::move(records), std::move(policy));
    // Refers into out, which therefore has to be a named local; the two lists are copied into the
    // returned pair.
    const ValueMap& result = out.find("result")->as_object();
    return {*result.find("expired_ids"), *result.find("retained_ids")};
  }

  // Declared before node_, whose initialiser uses it.
  std::unique_ptr<workflow::NodeFactory> factory_ = data_retention_policy_factory();
  std::unique_ptr<workflow::Node> node_ = make_node(*factory_);
};

// A record expires when its age is strictly greater than its period. The default is 365 days, so
// "old", a minute past it, goes and "young", a minute short, stays. A record with no text id is
// reported as "unknown", one without created_at counts as expired, and elements that are not
// objects appear in neither list. With -3 days even "soon", created two days ahead, expires,
// because -2 is above -3.
TEST_F(DataRetentionTest, ExpiryRuleAndPolicyFallbacks) {
  // A minute either side of the end of the period keeps the cases clear of the clock.
  EXPECT_EQ(evaluate(Array{aged("old", 365, 60), aged("young", 365, -60),
                           ValueMap{{"id", "future"}, {"created_at", 1.9e19}}, ValueMap{{"created_at", 0}},
                           ValueMap{{"id", 5}}, 3, "skipped"}),
            std::pair(Value(Array{"old", "unknown", "unknown"}), Value(Array{"young", "future"})));

  // The category period takes the place of the general 30 days for "audit" records. In the
  // exemptions, the number 7 matches neither the text id "7" nor the numeric id 7.
  const Value policy(ValueMap{{"retention_days", 30}, {"categories", ValueMap{{"audit", 3650}}},
                              {"exemptions", Array{"keep", 7}}});
  // At 365 days old, "audit" is within its 3650 days while "plain" is past 30. "keep" is ten years
  // old and stays by exemption alone. The record with the numeric id 7 has no usable name and is
  // listed as "unknown".
  EXPECT_EQ(evaluate(Array{aged("audit", 365, 0, "audit"), aged("plain", 365), aged("keep", 3650), aged("7", 3650),
                           ValueMap{{"id", 7}, {"created_at", 0}}},
                     policy),
            std::pair(Value(Array{"plain", "7", "unknown"}), Value(Array{"audit", "keep"})));

  // Zero and negative periods apply.
  EXPECT_EQ(evaluate(Array{aged("past", 0, 60), aged("soon", -2)}, Value(ValueMap{{"retention_days", -3}})),
            std::pair(Value(Array{"past", "soon"}), Value(Array{})));
  // A period of zero is a real setting and does not fall back to the default: a record a minute
  // old expires, and one dated a minute ahead has a negative age and stays.
  EXPECT_EQ(evaluate(Array{aged("past", 0, 60), aged("ahead", 0, -60)}, Value(ValueMap{{"retention_days", 0}})),
            std::pair(Value(Array{"past"}), Value(Array{"ahead"})));
}

TEST_F(DataRetentionTest, APolicyPartOrADateOfTheWrongKindIsRefused) {
  // Read as absent, each would judge the records by the default retention, or a text date as
  // the epoch: a record long expired.
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {{{"records", Array{ValueMap{{"id", "iso"}, {"created_at", "2020-01-01"}}}}},
       "invalid input 'records[0].created_at': expected a number of seconds since 1970 or an ISO 8601 time with its "
       "offset, got a string that names no instant (input is too short)"},
      {{{"records", Array{ValueMap{{"id", "naive"}, {"created_at", "2020-01-01T00:00:00"}}}}},
       "invalid input 'records[0].created_at': expected a number of seconds since 1970 or an ISO 8601 time with its "
       "offset, got a string that names no instant (a time without an offset names no one instant: give it with its "
       "offset (\"2024-01-31T12:00:00Z\"), or a datetime with tzinfo such as datetime.now(timezone.utc))"},
      {{{"records", Array{ValueMap{{"id", "flag"}, {"created_at", true}}}}},
       "invalid input 'records[0].created_at': expected a number of seconds since 1970 or an ISO 8601 time with its "
       "offset, got a boolean (value not shown)"},
      {{{"records", Array{}}, {"policy", ValueMap{{"retention_days", 30.0}}}},
       "invalid input 'policy.retention_days': expected an integer, got a float (value not shown)"},
      {{{"records", Array{}}, {"policy", ValueMap{{"categories", ValueMap{{"audit", 3650.0}}}}}},
       "invalid input 'policy.categories.audit': expected an integer, got a float (value not shown)"},
      {{{"records", Array{}}, {"policy", ValueMap{{"exemptions", "keep"}}}},
       "invalid input 'policy.exemptions': expected an array of record ids, got a string (value not shown)"},
      {{{"records", Array{}}, {"policy", "strict"}},
       "invalid input 'policy': expected an object, got a string (value not shown)"},
  };
  // The case is taken by value, since the operation is added to its inputs and the map is then
  // moved into the run.
  for (auto [inputs, message] : cases) {
    // All cases use enforce, the operation that names records for deletion. The policy cases have
    // no records at all, so the policy has to be checked before any record needs it.
    inputs.insert("operation", "enforce");
    EXPECT_EQ(error_of(run(*node_, std::move(inputs))), message);
  }
}

TEST_F(DataRetentionTest, AgesAndPeriodsSaturateAtTheExactBoundary) {
  // now - INT64_MIN saturates to INT64_MAX; so does INT64_MAX days in seconds: equal ages
  // are retained. One day less than the largest period that fits leaves the age beyond it.
  const Value oldest(ValueMap{{"id", "oldest"}, {"created_at", kMin}});
  // Both sides end up at INT64_MAX. Because the comparison is strict, equality retains the record;
  // a wrapped age would be negative, and a wrapped period would change the outcome as well.
  EXPECT_EQ(evaluate(Array{oldest}, Value(ValueMap{{"retention_days", kMax}})),
            std::pair(Value(Array{}), Value(Array{"oldest"})));
  // The period is 106751991167299 days, whose seconds still fit in 64 bits and lie more than a day
  // below INT64_MAX. The saturated age is above that, so the record expires.
  EXPECT_EQ(evaluate(Array{oldest}, Value(ValueMap{{"retention_days", kMax / kDay - 1}})),
            std::pair(Value(Array{"oldest"}), Value(Array{})));
  // The most negative period saturates to the lowest second count (wrapping would make it
  // 0), below the age of even the newest record.
  const Value newest(ValueMap{{"id", "newest"}, {"created_at", kMax}});
  // The age is now minus INT64_MAX, which is very negative but still fits, and it lies above
  // INT64_MIN by now plus one second. The record is therefore past its period.
  EXPECT_EQ(evaluate(Array{newest}, Value(ValueMap{{"retention_days", kMin}})),
            std::pair(Value(Array{"newest"}), Value(Array{})));
}

TEST_F(DataRetentionTest, EnforceListsNamedExpiredRecordsOnly) {
  // Two of the records have no usable name: one has no id and the other has an empty one. Both are
  // long expired, but they are treated differently below.
  const ValueMap out = ok("enforce", Array{aged("gone", 400), aged("kept", 1), ValueMap{{"created_at", 0}},
                                           ValueMap{{"id", ""}, {"created_at", 0}}});
  const ValueMap& result = out.find("result")->as_object();
  EXPECT_EQ(*result.find("action"), Value("enforce"));
  // The empty text is an id that was given, so it is listed. The record without an id is left out,
  // where evaluate would report it as "unknown": a deletion list must not contain a placeholder.
  EXPECT_EQ(*result.find("ids_to_delete"), Value(Array{"gone", ""}));
  // The node and the test read the clock at different moments, so a few seconds of difference are
  // allowed.
  EXPECT_LE(std::abs(result.find("timestamp")->as_integer() - now()), 5);
  // Counts "gone" and the empty id. The nameless record is missing from this count too, so the
  // count agrees with the length of ids_to_delete.
  EXPECT_EQ(*out.find("expired_count"), Value(2));
  EXPECT_EQ(*out.find("retained_count"), Value(1));
  EXPECT_EQ(*out.find("report"), Value(ValueMap{}));
}

TEST_F(DataRetentionTest, ReportCountsPerCategory) {
  // The category 4 is not text, so that record is counted as uncategorised together with "n",
  // which has none. The trailing 1 is not an object and is not counted in the total.
  const ValueMap out = ok("report", Array{aged("a1", 400, 0, "a"), aged("a2", 1, 0, "a"), aged("b1", 400, 0, "b"),
                                          aged("n", 1), ValueMap{{"id", "c"}, {"category", 4}, {"created_at", 0}}, 1});
  // Compares the whole output, so a key added or dropped anywhere fails. The rate is the retained
  // share of the total: 2 of 5 records gives 0.4.
  EXPECT_EQ(out, (ValueMap{{"result", ValueMap{{"action", "report"}}},
                           {"expired_count", 3},
                           {"retained_count", 2},
                           {"report", ValueMap{{"categories", ValueMap{{"a", ValueMap{{"expired", 1}, {"retained", 1}}},
                                                                       {"b", ValueMap{{"expired", 1}, {"retained", 0}}},
                                                                       {"uncategorized",
                                                                        ValueMap{{"expired", 1}, {"retained", 1}}}}},
                                               {"total_records", 5},
                                               {"total_expired", 3},
                                               {"total_retained", 2},
                                               {"compliance_rate", 0.4}}}}));
  // With no records the share would be 0 divided by 0; the report gives 1.0, full compliance, and
  // keeps all its keys.
  EXPECT_EQ(*ok("report", Array{}).find("report"), Value(ValueMap{{"categories", ValueMap{}},
                                                                   {"total_records", 0},
                                                                   {"total_expired", 0},
                                                                   {"total_retained", 0},
                                                                   {"compliance_rate", 1.0}}));
}

TEST_F(DataRetentionTest, Refusals) {
  // The first case shows that records alone are not enough, the second that a known operation in
  // another letter case still needs them. Records given as an object are refused instead of being
  // read as a single record, and the misspelled operation is refused even though its list is
  // empty.
  const std::vector<std::pair<ValueMap, std::string>> cases{
      {{{"records", Array{}}}, "missing required input: operation"},
      {{{"operation", "Evaluate"}}, "missing required input: records"},
      {{{"operation", "evaluate"}, {"records", ValueMap{}}},
       "invalid input 'records': expected an array, got an object (value not shown)"},
      {{{"operation", "Evalute"}, {"records", Array{}}},
       "invalid input 'operation': expected one of \"evaluate\", \"enforce\", \"report\", got \"Evalute\" (did you mean \"evaluate\"?)"},
  };
  for (const auto& [inputs, message] : cases) EXPECT_EQ(error_of(run(*node_, inputs)), message) << inputs.debug();
}

}  // namespace
}  // namespace verided::nodes::enterprise
