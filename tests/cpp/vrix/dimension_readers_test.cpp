// Reading the trust protocol's dimension records from JSON text and from value trees: one
// table of inputs, each read through both sources, for the record shapes, the positional
// form with its trailing members, the value rules and the failure texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "vrix/dimensions.hpp"

namespace json = verided::core::json;
namespace v = verided::vrix;

namespace {

// Stands for a record type in a table row. The readers are templates chosen at compile time, so a
// row needs a runtime value that dr_read can turn into the matching type.
enum class Rec { Data, Operational, Communication, Hours, Financial, Temporal, TxValue, Rate, Window };

// "ok" or the failure's message without its position.
template <class T>
std::string dr_text(std::string_view text) {
  // Only the message is returned, without line and column, so the result can be compared with the
  // same expected string as the tree reader's.
  auto r = T::deserialize(text);
  return r ? std::string("ok") : r.error().message;
}

// Parses first, then reads the record from the tree. A text that is not JSON comes back with its
// own prefix, so a mistyped test input cannot pass for a refusal by the record reader. The full
// error text can be used here because tree failures have no position to add.
template <class T>
std::string dr_tree(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return "unparsable: " + doc.error().message;
  auto r = T::from_value(*doc);
  return r ? std::string("ok") : r.error().to_string();
}

// Pairs each enumerator with its type and picks the source by the flag: true goes through a parsed
// tree, false straight from the text. A new record needs an enumerator and a case here before rows
// can use it.
std::string dr_read(Rec rec, std::string_view text, bool tree) {
  // There is no default label, so compilers that check switches over enumerations can point out an
  // enumerator without a case.
  switch (rec) {
    case Rec::Data: return tree ? dr_tree<v::DataAccessConstraints>(text) : dr_text<v::DataAccessConstraints>(text);
    case Rec::Operational:
      return tree ? dr_tree<v::OperationalConstraints>(text) : dr_text<v::OperationalConstraints>(text);
    case Rec::Communication:
      return tree ? dr_tree<v::CommunicationConstraints>(text) : dr_text<v::CommunicationConstraints>(text);
    case Rec::Hours: return tree ? dr_tree<v::OperatingHours>(text) : dr_text<v::OperatingHours>(text);
    case Rec::Financial: return tree ? dr_tree<v::FinancialConstraints>(text) : dr_text<v::FinancialConstraints>(text);
    case Rec::Temporal: return tree ? dr_tree<v::TemporalConstraints>(text) : dr_text<v::TemporalConstraints>(text);
    case Rec::TxValue:
      return tree ? dr_tree<v::TransactionValueConstraint>(text) : dr_text<v::TransactionValueConstraint>(text);
    case Rec::Rate: return tree ? dr_tree<v::RateLimit>(text) : dr_text<v::RateLimit>(text);
    case Rec::Window: return tree ? dr_tree<v::TimeWindow>(text) : dr_text<v::TimeWindow>(text);
  }
  // Reached only by a value outside the enumeration; the text equals no expected result, so such a
  // row would fail rather than pass.
  return "unreachable";
}

// The views do not own their characters, so rows must point at string literals. A string built by
// a helper such as dr_comm would be gone by the time the test reads the table; those inputs are
// passed to dr_read directly.
struct ReaderCase {
  Rec rec;
  std::string_view text;
  std::string_view expected;  // the same from both sources
};

// Holds the five list members without braces and without the required boolean, so that a test can
// add the boolean or leave it out.
constexpr std::string_view kComm = R"("allowed_channels":[],"denied_channels":[],"allowed_recipients":[],)"
                                   R"("denied_recipients":[],"content_filters":[])";
// The extra text follows the last list directly, so it must be empty or begin with a comma.
std::string dr_comm(std::string_view extra) { return "{" + std::string(kComm) + std::string(extra) + "}"; }

// Faults are met in input order, and missing members are looked for only at the end: {"notes":1}
// reports the unknown field though the required ones are absent too. The number 4294967296 is one
// above the u32 maximum, and 10.0 is refused for an integer although it is whole. Positional forms
// may drop only trailing members: a financial record reads with 6 or 7 elements, a temporal one
// from 4, yet the messages name the full 7. Times in a window are not checked, so "whenever" and
// an empty string read.
const ReaderCase kReaderCases[] = {
    // Data access: the minimal record, enumeration spellings, unknown before missing.
    {Rec::Data, R"({"data_classifications":[],"pii_handling":"none","allowed_data_sources":[],"denied_data_sources":[]})",
     "ok"},
    {Rec::Data,
     R"({"data_classifications":[],"pii_handling":"Anonymized","allowed_data_sources":[],"denied_data_sources":[]})",
     "unknown variant `Anonymized`, expected one of `none`, `anonymized`, `pseudonymized`, `encrypted`, "
     "`full_access`"},
    {Rec::Data, R"({"data_classifications":["topsecret"]})",
     "unknown variant `topsecret`, expected one of `public`, `restricted`, `confidential`, `secret`, `top_secret`"},
    {Rec::Data, R"({"pii_handling":{"encrypted":null},"data_classifications":[],"allowed_data_sources":[],)"
                R"("denied_data_sources":[],"max_data_retention_days":null})",
     "ok"},
    {Rec::Data, R"({"notes":1})", "unknown field `notes`, expected one of `data_classifications`, `pii_handling`, "
                                  "`allowed_data_sources`, `denied_data_sources`, `max_data_retention_days`"},
    // Operational: resource limits required, may be empty; u32 and u64 ranges.
    {Rec::Operational, R"({"allowed_operations":[],"denied_operations":[],"require_approval_for":[]})",
     "missing field `resource_limits`"},
    {Rec::Operational,
     R"({"allowed_operations":["a","a"],"denied_operations":[],"resource_limits":{},"require_approval_for":[]})", "ok"},
    {Rec::Operational, R"({"allowed_operations":[],"denied_operations":[],"resource_limits":{"cpu":-1}})",
     "invalid value: integer `-1`, expected u64"},
    {Rec::Operational, R"({"allowed_operations":[],"denied_operations":[],"resource_limits":{"cpu":1.5}})",
     "invalid type: floating point `1.5`, expected u64"},
    {Rec::Operational, R"({"allowed_operations":[],"denied_operations":[],"resource_limits":[]})",
     "invalid type: sequence, expected a map"},
    {Rec::Operational, R"({"max_concurrent_operations":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    // Communication: the boolean is required; u32 refusals; null lists refused.
    {Rec::Communication, "{}", "missing field `allowed_channels`"},
    {Rec::Communication, R"({"allowed_channels":null})", "invalid type: null, expected a sequence"},
    {Rec::Communication, R"({"allowed_channels":[1]})", "invalid type: integer `1`, expected a string"},
    {Rec::Communication, R"({"require_approval_for_external":"yes"})",
     R"(invalid type: string "yes", expected a boolean)"},
    {Rec::Communication, R"({"max_message_length":-1})", "invalid value: integer `-1`, expected u32"},
    {Rec::Communication, R"({"max_message_length":10.0})", "invalid type: floating point `10.0`, expected u32"},
    {Rec::Communication, R"([[],[],[],[],true,null,[]])", "ok"},
    {Rec::Communication, R"([[],[],[],[],true,null])",
     "invalid length 6, expected struct CommunicationConstraints with 7 elements"},
    {Rec::Communication, R"(true)", "invalid type: boolean `true`, expected struct CommunicationConstraints"},
    // Operating hours: the two-member list wording; positional form.
    {Rec::Hours, R"(["UTC",[]])", "ok"},
    {Rec::Hours, R"(["UTC"])", "invalid length 1, expected struct OperatingHours with 2 elements"},
    {Rec::Hours, R"({"timezone":"UTC","zone":1})", "unknown field `zone`, expected `timezone` or `windows`"},
    {Rec::Hours, R"({"timezone":"x","windows":[{"start_time":"a","end_time":"b","x":0}]})",
     "unknown field `x`, expected one of `day_of_week`, `start_time`, `end_time`"},
    // Financial: the trailing value limit may be left off the positional form, nothing else.
    {Rec::Financial, R"([100,1000,null,50,[],true])", "ok"},
    {Rec::Financial, R"([100,1000,null,50,[],true,[80,40]])", "ok"},
    {Rec::Financial, R"([100,1000,null,50,[]])", "invalid length 5, expected struct FinancialConstraints with 7 elements"},
    {Rec::Financial, R"({"max_transaction_cents":null})", "invalid type: null, expected u64"},
    {Rec::Financial, R"({"max_transaction_cents":1,"max_cumulative_cents":2,"cumulative_period":null,)"
                     R"("approval_threshold_cents":3,"allowed_currencies":["EUR","EUR"]})",
     "missing field `spending_allowed`"},
    {Rec::Financial, R"({"max_transaction_cents":1,"max_cumulative_cents":2,"approval_threshold_cents":3,)"
                     R"("allowed_currencies":[],"spending_allowed":false,"transaction_value":{"max_cents":1}})",
     "missing field `approval_threshold_cents`"},
    {Rec::TxValue, R"({"max_cents":1,"approval_threshold_cents":1,"currency":"EUR"})",
     "unknown field `currency`, expected `max_cents` or `approval_threshold_cents`"},
    {Rec::TxValue, R"([1])", "invalid length 1, expected struct TransactionValueConstraint with 2 elements"},
    // Temporal: the three circuit members are trailing; lists are required and not null.
    {Rec::Temporal, R"({"rate_limits":[],"blackout_periods":[]})", "ok"},
    {Rec::Temporal, R"({"rate_limits":[]})", "missing field `blackout_periods`"},
    {Rec::Temporal, R"({"rate_limits":null,"blackout_periods":[]})", "invalid type: null, expected a sequence"},
    {Rec::Temporal, R"([null,null,[],[]])", "ok"},
    {Rec::Temporal, R"([null,null,[],[],3,30,1.5])", "ok"},
    {Rec::Temporal, R"([null,null,[]])", "invalid length 3, expected struct TemporalConstraints with 7 elements"},
    {Rec::Temporal, R"({"circuit_failure_threshold":4294967296})", "invalid value: integer `4294967296`, expected u32"},
    {Rec::Temporal, R"({"max_duration_seconds":-5})", "invalid value: integer `-5`, expected u64"},
    {Rec::Temporal, R"({"max_duration_seconds":1.5})", "invalid type: floating point `1.5`, expected u64"},
    {Rec::Temporal, R"({"circuit_window_seconds":"30"})", R"(invalid type: string "30", expected f64)"},
    {Rec::Temporal, R"({"rate_limits":[null],"blackout_periods":[]})", "invalid type: null, expected struct RateLimit"},
    {Rec::Temporal, R"({"rate_limits":[],"blackout_periods":[7]})",
     "invalid type: integer `7`, expected struct TimeWindow"},
    {Rec::Temporal, R"({"later":1})",
     "unknown field `later`, expected one of `operating_hours`, `max_duration_seconds`, `rate_limits`, "
     "`blackout_periods`, `circuit_failure_threshold`, `circuit_window_seconds`, `circuit_cooldown_seconds`"},
    {Rec::Rate, R"({"operation":"send","max_count":3})", "missing field `window_seconds`"},
    {Rec::Window, R"({"start_time":"whenever","end_time":""})", "ok"},
    {Rec::Window, R"({"day_of_week":null,"start_time":"a","end_time":"b"})", "ok"},
};

// Inputs whose failure is worded by its source.
struct SourceCase {
  // A JSON fragment for one member, not a whole document; the test sets it into a record that is
  // otherwise valid.
  std::string_view text;
  // Expected message when reading straight from text, without the position.
  std::string_view from_text;
  // Expected message when the same input has been parsed into a tree first.
  std::string_view from_tree;
};

// Closes the object and supplies the two source lists, so the only fault in a built record lies in
// the parts before it.
constexpr std::string_view kDataTail = R"(,"allowed_data_sources":[],"denied_data_sources":[]})";
// Both arguments are raw JSON and are not quoted here, so a string value must bring its own
// quotes: "none" has to be passed with them, while 5 or null goes in as it is.
std::string dr_data(std::string_view classifications, std::string_view pii) {
  return R"({"data_classifications":)" + std::string(classifications) + R"(,"pii_handling":)" + std::string(pii) +
         std::string(kDataTail);
}

// Fragments for the classifications list, each with one element of the wrong kind. The text reader
// asks for a variant identifier, the tree reader for a string or map; the part naming what was
// found is the same in both.
const SourceCase kSourceCases[] = {
    {R"([5])", "invalid type: integer `5`, expected variant identifier",
     "invalid type: integer `5`, expected string or map"},
    {R"([null])", "invalid type: null, expected variant identifier", "invalid type: null, expected string or map"},
    {R"([["public"]])", "invalid type: sequence, expected variant identifier",
     "invalid type: sequence, expected string or map"},
    {R"([true])", "invalid type: boolean `true`, expected variant identifier",
     "invalid type: boolean `true`, expected string or map"},
};

// Fragments for the single enumeration value. The last two rows are maps, which are a permitted
// form: a non-null payload is refused in the same words by both sources, but an empty map fails in
// the text while a value is still awaited, and in the tree on the count of its keys.
const SourceCase kPiiCases[] = {
    {"5", "invalid type: integer `5`, expected variant identifier",
     "invalid type: integer `5`, expected string or map"},
    {"null", "invalid type: null, expected variant identifier", "invalid type: null, expected string or map"},
    {R"(["none"])", "invalid type: sequence, expected variant identifier",
     "invalid type: sequence, expected string or map"},
    {"2.5", "invalid type: floating point `2.5`, expected variant identifier",
     "invalid type: floating point `2.5`, expected string or map"},
    {R"({"none":1})", "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
    {R"({})", "expected value", "invalid value: map, expected map with a single key"},
};

}  // namespace

TEST(DimensionReaders, DataAccessEnumerationsOfTheWrongKindNameTheirSource) {
  // The other enumeration member stays valid in both loops, so the message can only come from the
  // fragment under test.
  for (const SourceCase& c : kSourceCases) {
    const std::string text = dr_data(c.text, R"("none")");
    EXPECT_EQ(dr_read(Rec::Data, text, false), c.from_text) << "text: " << text;
    EXPECT_EQ(dr_read(Rec::Data, text, true), c.from_tree) << "tree: " << text;
  }
  for (const SourceCase& c : kPiiCases) {
    const std::string text = dr_data("[]", c.text);
    EXPECT_EQ(dr_read(Rec::Data, text, false), c.from_text) << "text: " << text;
    EXPECT_EQ(dr_read(Rec::Data, text, true), c.from_tree) << "tree: " << text;
  }
  // The refusal stands where the value begins.
  auto r = v::DataAccessConstraints::deserialize(R"({"data_classifications":["public",7]})");
  ASSERT_FALSE(r.has_value());
  // Column 35 counts from 1: the brace, the 22 characters of the quoted key, the colon and the
  // bracket take 25, "public" with its quotes runs to 33, the comma is 34, and the 7 follows.
  EXPECT_EQ(r.error().to_string(), "invalid type: integer `7`, expected variant identifier at line 1 column 35");
}

TEST(DimensionReaders, BothSourcesFollowOneSetOfRules) {
  // Both sources are held to the one expected string, so a change to the wording or the order of
  // checks in one reader alone shows up here. Inputs on which the two differ belong in the source
  // tables instead.
  for (const ReaderCase& c : kReaderCases) {
    EXPECT_EQ(dr_read(c.rec, c.text, false), c.expected) << "text: " << c.text;
    EXPECT_EQ(dr_read(c.rec, c.text, true), c.expected) << "tree: " << c.text;
  }
  // The boolean is the only difference between these two inputs. The first also shows that the
  // maximum message length may be absent, the second that the boolean has no default.
  EXPECT_EQ(dr_read(Rec::Communication, dr_comm(R"(,"require_approval_for_external":false)"), false), "ok");
  EXPECT_EQ(dr_read(Rec::Communication, dr_comm(""), true), "missing field `require_approval_for_external`");
}

TEST(DimensionReaders, ReadValuesKeepOrderAndTakeIntegersAsFloats) {
  // One list mixes the two record forms, an object and then an array, and both become rate limits
  // in input order. The window is written as the integer 30 and read as the float 30.0, while
  // integer members refuse floats.
  auto t = v::TemporalConstraints::deserialize(R"({"rate_limits":[{"operation":"b","max_count":1,"window_seconds":2},)"
                                               R"(["a",3,4]],"blackout_periods":[],"circuit_window_seconds":30})");
  ASSERT_TRUE(t.has_value()) << t.error().to_string();
  ASSERT_EQ(t->rate_limits.size(), 2u);
  EXPECT_EQ(t->rate_limits[1].operation, "a");
  EXPECT_EQ(t->circuit_window_seconds, 30.0);
  // An omitted circuit member stays empty and is not filled with a default the caller could
  // mistake for input.
  EXPECT_FALSE(t->circuit_failure_threshold.has_value());

  // USD appears twice and both entries are kept: the currency list is not treated as a set. The
  // null in third place leaves the period empty, and the missing seventh element does the same for
  // the value limit.
  auto f = v::FinancialConstraints::deserialize(R"([100,1000,null,50,["USD","EUR","USD"],true])");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->allowed_currencies, (std::vector<std::string>{"USD", "EUR", "USD"}));
  EXPECT_FALSE(f->transaction_value.has_value());
  EXPECT_FALSE(f->cumulative_period.has_value());

  // Keys in the limits map are data, not fields, so the repeated m is no error and the later value
  // 2 replaces 1; a repeated record field is refused. The value of a is the largest u64, which
  // must pass through without loss.
  auto o = v::OperationalConstraints::deserialize(
      R"({"allowed_operations":[],"denied_operations":[],"resource_limits":{"m":1,"a":18446744073709551615,"m":2},)"
      R"("require_approval_for":[]})");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->resource_limits.at("m"), 2u);
  // The input names m first, yet a comes first here: the map iterates in key order, unlike the
  // lists.
  EXPECT_EQ(o->resource_limits.begin()->first, "a");
}

TEST(DimensionReaders, TextFailuresCarryTheirPosition) {
  // A repeated key is reported where the second one ends.
  auto hours = v::OperatingHours::deserialize("{\"timezone\":\"UTC\",\n\"timezone\":\"CET\"}");
  // Stops the test if the repeat was accepted, since the lines below read the error.
  ASSERT_FALSE(hours.has_value());
  EXPECT_EQ(hours.error().message, "duplicate field `timezone`");
  EXPECT_EQ(hours.error().line, 2u);
  EXPECT_EQ(hours.error().column, 10u);
  // The same rule on one line: the second key starts at column 19 and is 13 characters long with
  // its quotes, so it ends at 31. The failure comes at the key, before its value is read.
  auto rate = v::TemporalConstraints::deserialize(R"({"rate_limits":[],"rate_limits":[]})");
  ASSERT_FALSE(rate.has_value());
  EXPECT_EQ(rate.error().to_string(), "duplicate field `rate_limits` at line 1 column 31");
  // Too many positional elements: text names the characters, a tree the length.
  EXPECT_EQ(dr_read(Rec::Hours, R"(["UTC",[],1])", false), "trailing characters");
  // A parsed array knows its size, so the tree reader can report 3 elements where the text reader
  // has only met something other than the closing bracket.
  EXPECT_EQ(dr_read(Rec::Hours, R"(["UTC",[],1])", true), "invalid length 3, expected fewer elements in array");
  // Trees carry no position at all.
  auto doc = json::parse(R"({"timezone":1,"windows":[]})");
  ASSERT_TRUE(doc.has_value());
  auto tree = v::OperatingHours::from_value(*doc);
  ASSERT_FALSE(tree.has_value());
  // Zero marks the absence of a position, as lines read from text count from 1. The message itself
  // is worded as it would be for text.
  EXPECT_EQ(tree.error().line, 0u);
  EXPECT_EQ(tree.error().message, "invalid type: integer `1`, expected a string");
}
