// The five envelope dimension records: both writers, both readers, the null and omission
// rules, strict members and the array form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.hpp"
#include "vrix/dimensions.hpp"

namespace json = verided::core::json;
namespace v = verided::vrix;

namespace {

// Takes the direct route from text to record and returns the bare message member on failure, not
// the fuller to_string() form, so the expected wording can be compared exactly.
template <class T>
std::string dim_text_error(std::string_view text) {
  auto r = T::deserialize(text);
  return r ? std::string("ok") : r.error().message;
}

// Takes the other route: the text is parsed into a JSON value first and from_value reads that. The
// text must therefore be well-formed JSON, since the parsed document is dereferenced next. Feeding
// both helpers the same input shows where the two readers word a refusal differently.
template <class T>
std::string dim_value_error(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = T::from_value(*doc);
  return r ? std::string("ok") : r.error().to_string();
}

// Sends one record through text and through a JSON value and compares each result with the
// original. Don't pass a record holding NaN: it is written as null, reads back as absent and so
// cannot compare equal. A failing ASSERT_TRUE leaves only this helper, and the calling test
// carries on.
template <class T>
void expect_round_trips(const T& record) {
  std::string text;
  record.write_json(text);
  auto from_text = T::deserialize(text);
  ASSERT_TRUE(from_text.has_value()) << from_text.error().to_string() << "\n" << text;
  EXPECT_EQ(*from_text, record) << text;
  auto from_value = T::from_value(record.to_value());
  ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
  EXPECT_EQ(*from_value, record);
}

// Fills the temporal fields, including the three circuit ones that the writers drop when unset.
// Two rate limits share the operation "send" because the limits form a list, not a map keyed by
// operation.
v::TemporalConstraints sample_temporal() {
  v::TemporalConstraints t;
  t.operating_hours = v::OperatingHours{"Europe/Paris", {{std::vector<std::string>{"Mon", "Tue"}, "09:00", "17:00"}}};
  t.max_duration_seconds = 3600;
  t.rate_limits = {{"send", 3, 60}, {"send", 100, 3600}};
  t.blackout_periods = {{std::nullopt, "00:00", "01:00"}};
  t.circuit_failure_threshold = 5;
  t.circuit_window_seconds = 60.0;
  // 60.0 and 1.5e-7 exercise number formatting: the whole number must keep its ".0" and the small
  // one its exponent, as the last check of the writers test expects.
  t.circuit_cooldown_seconds = 1.5e-7;
  return t;
}

}  // namespace

TEST(DimensionRecords, WritersFollowTheNullAndOmissionRules) {
  v::FinancialConstraints f;
  f.max_transaction_cents = 500;
  // The repeated currency must survive in both forms, as the list is not reduced to distinct
  // entries.
  f.allowed_currencies = {"EUR", "EUR"};
  std::string text;
  f.write_json(text);
  // The text form keeps the fields in declaration order. An unset cumulative_period is written as
  // null, while an unset transaction_value is left out altogether.
  EXPECT_EQ(text, R"({"max_transaction_cents":500,"max_cumulative_cents":0,"cumulative_period":null,)"
                  R"("approval_threshold_cents":0,"allowed_currencies":["EUR","EUR"],"spending_allowed":false})");
  // The value form holds the same members, but its dump is sorted by key, so allowed_currencies
  // comes first and the texts of the two forms differ byte for byte.
  EXPECT_EQ(f.to_value().dump(), R"({"allowed_currencies":["EUR","EUR"],"approval_threshold_cents":0,)"
                                 R"("cumulative_period":null,"max_cumulative_cents":0,"max_transaction_cents":500,)"
                                 R"("spending_allowed":false})");

  v::TemporalConstraints t;
  text.clear();
  t.write_json(text);
  // With nothing set, operating_hours and max_duration_seconds still appear as null and the lists
  // as [], but the circuit fields are omitted.
  EXPECT_EQ(text, R"({"operating_hours":null,"max_duration_seconds":null,"rate_limits":[],"blackout_periods":[]})");

  // A set field holding NaN differs from an unset one: it is written, and as null because JSON has
  // no NaN. Reading that null gives an absent field, so the trip loses the difference.
  t.circuit_window_seconds = std::numeric_limits<double>::quiet_NaN();
  text.clear();
  t.write_json(text);
  EXPECT_EQ(text, R"({"operating_hours":null,"max_duration_seconds":null,"rate_limits":[],"blackout_periods":[],)"
                  R"("circuit_window_seconds":null})");
  auto back = v::TemporalConstraints::deserialize(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->circuit_window_seconds.has_value());
  EXPECT_EQ(t.to_value().dump().find("circuit_window_seconds\":null") != std::string::npos, true);

  v::OperationalConstraints o;
  // Inserted as b, a but expected as a, b: the map's keys come out sorted even in the text form,
  // where the record's own fields keep declaration order.
  o.resource_limits = {{"b", 2}, {"a", 1}};
  text.clear();
  o.write_json(text);
  EXPECT_EQ(text, R"({"allowed_operations":[],"denied_operations":[],"resource_limits":{"a":1,"b":2},)"
                  R"("max_concurrent_operations":null,"require_approval_for":[]})");

  text.clear();
  sample_temporal().write_json(text);
  EXPECT_NE(text.find(R"("circuit_window_seconds":60.0,"circuit_cooldown_seconds":1.5e-7)"), std::string::npos)
      << text;
}

TEST(DimensionRecords, EveryRecordRoundTripsThroughBothForms) {
  // The records here are built by position, so reordering a struct's fields would change what
  // these initialisers mean.
  v::FinancialConstraints f{100, 1000, "monthly", 50, {"USD"}, true, v::TransactionValueConstraint{80, 40}};
  expect_round_trips(f);
  // 4294967295 is 2^32 - 1, the largest value the concurrency field takes; the refusal test tries
  // the next integer up.
  expect_round_trips(v::OperationalConstraints{{"read"}, {"rm"}, {{"cpu", 4}}, 4294967295u, {"deploy"}});
  expect_round_trips(sample_temporal());
  expect_round_trips(v::DataAccessConstraints{
      {v::DataClassification::Public, v::DataClassification::TopSecret}, v::PiiHandling::FullAccess, {"crm"}, {}, 30});
  expect_round_trips(v::CommunicationConstraints{{"email"}, {"sms"}, {"a@b"}, {}, true, 280, {"pii"}});
  // Only two of the five dimensions are set, so the comparison also proves that the other three
  // come back absent.
  v::Dimensions d;
  d.financial = f;
  d.temporal = sample_temporal();
  expect_round_trips(d);
}

TEST(DimensionRecords, ReadersRefuseWhatTheFormsDoNotHold) {
  using F = v::FinancialConstraints;
  using T = v::TemporalConstraints;
  using O = v::OperationalConstraints;
  using D = v::DataAccessConstraints;
  // The first field reported is rate_limits, although operating_hours and max_duration_seconds are
  // written before it: those two may be missing without error.
  EXPECT_EQ(dim_text_error<T>("{}"), "missing field `rate_limits`");
  EXPECT_EQ(dim_text_error<F>("{}"), "missing field `max_transaction_cents`");
  // Accepted with cumulative_period missing and transaction_value null: for an optional field,
  // both mean absent.
  EXPECT_EQ(dim_text_error<F>(R"({"max_transaction_cents":1,"max_cumulative_cents":1,"approval_threshold_cents":1,)"
                              R"("allowed_currencies":[],"spending_allowed":true,"transaction_value":null})"),
            "ok");
  // Strictness goes by the member's name, so even a null value does not excuse an unknown field.
  EXPECT_EQ(dim_text_error<v::RateLimit>(R"({"operation":"x","max_count":1,"window_seconds":1,"extra":null})"),
            "unknown field `extra`, expected one of `operation`, `max_count`, `window_seconds`");
  EXPECT_EQ(dim_text_error<O>(R"({"allowed_operations":[],"denied_operations":[],"resource_limits":{},)"
                              R"("max_concurrent_operations":4294967296,"require_approval_for":[]})"),
            "invalid value: integer `4294967296`, expected u32");
  // A repeated key inside the resource_limits map is accepted, unlike a repeated field of a
  // record, which the last check of this test sees refused.
  EXPECT_EQ(dim_text_error<O>(R"({"allowed_operations":[],"denied_operations":[],"resource_limits":{"a":1,"a":2},)"
                              R"("require_approval_for":[]})"),
            "ok");
  // A bad value is reported as soon as it is read, before the check for missing fields, which
  // would also have failed here.
  EXPECT_EQ(dim_text_error<F>(R"({"max_transaction_cents":-1})"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(dim_text_error<F>(R"({"max_transaction_cents":1.5})"), "invalid type: floating point `1.5`, expected u64");
  // In the array form the fields are matched by position, in declaration order, with null standing
  // for an absent last field.
  const std::string_view data_array = R"([["public","top_secret"],"encrypted",["a"],[],null])";
  auto from_array = D::deserialize(data_array);
  ASSERT_TRUE(from_array.has_value());
  EXPECT_EQ(from_array->pii_handling, v::PiiHandling::Encrypted);
  // Position leaves no room for omission: the fifth element is needed even though it may be null.
  EXPECT_EQ(dim_text_error<D>(R"([["public"],"none",[],[]])"),
            "invalid length 4, expected struct DataAccessConstraints with 5 elements");
  EXPECT_EQ(dim_text_error<v::TimeWindow>(R"([null,"a"])"), "invalid length 2, expected struct TimeWindow with 3 elements");
  // Variant names are matched by exact case, so Top_Secret is not top_secret.
  EXPECT_EQ(dim_text_error<D>(R"({"data_classifications":["Top_Secret"]})"),
            "unknown variant `Top_Secret`, expected one of `public`, `restricted`, `confidential`, `secret`, "
            "`top_secret`");
  // A plain variant may also be given as an object with one key whose value is null. The 0 under
  // "none" breaks that rule and is what the message names.
  EXPECT_EQ(dim_value_error<D>(R"({"data_classifications":[{"secret":null}],"pii_handling":{"none":0}})"),
            "invalid type: integer `0`, expected unit");
  EXPECT_EQ(dim_value_error<D>(R"({"data_classifications":[],"pii_handling":{}})"),
            "invalid value: map, expected map with a single key");
  // The same empty object as in the check before, with other wording: the value reader can see
  // that the map lacks its single key, while the text reader stops where it needed a value.
  EXPECT_EQ(dim_text_error<D>(R"({"data_classifications":[],"pii_handling":{}})"), "expected value");
  EXPECT_EQ(dim_value_error<D>(R"({"data_classifications":[],"pii_handling":7})"),
            "invalid type: integer `7`, expected string or map");
  // The container skips what it does not know, its records do not.
  auto dims = v::Dimensions::deserialize(R"({"financial":null,"other":{"x":1}})");
  ASSERT_TRUE(dims.has_value());
  EXPECT_FALSE(dims->financial.has_value());
  EXPECT_EQ(dim_text_error<v::Dimensions>(R"({"financial":null,"financial":null})"), "duplicate field `financial`");
}

TEST(TimeWindows, ListFormKeepsTextsAndOrder) {
  namespace j = verided::core::json;
  // The windows mix a missing day list with an empty one, an unpadded hour, an empty start,
  // repeated days in mixed case, and a last window equal to the first. None of it may be
  // normalised, merged or refused on writing.
  std::vector<verided::vrix::TimeWindow> windows{
      {std::nullopt, "9:00", "17:00"},
      {std::vector<std::string>{}, "", "23:59"},
      {std::vector<std::string>{"MON", "mon", "MON"}, "09:00", "12:00"},
      {std::nullopt, "9:00", "17:00"},
  };
  j::JsonObject object;
  verided::vrix::write_time_windows(object, "blackout_periods", windows);
  const j::Json& list = *object.find("blackout_periods");
  // This must stop the test on failure, since the checks below index into the list.
  ASSERT_EQ(list.as_array().size(), 4u);
  EXPECT_TRUE(list.as_array()[0].find("day_of_week")->is_null());
  EXPECT_TRUE(list.as_array()[1].find("day_of_week")->as_array().empty());
  EXPECT_EQ(list.as_array()[2].find("day_of_week")->as_array().size(), 3u);
  EXPECT_EQ(list.as_array()[1].find("start_time")->as_string(), "");
  std::vector<std::string> keys;
  // Walking the object yields its keys in sorted order, so end_time precedes start_time here.
  for (const auto& [k, unused] : list.as_array()[0].as_object()) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"day_of_week", "end_time", "start_time"}));

  verided::vrix::TemporalConstraints temporal;
  const j::Json none = temporal.to_value();
  EXPECT_TRUE(none.find("operating_hours")->is_null());
  EXPECT_TRUE(none.find("blackout_periods")->as_array().empty());
  // Operating hours with no windows stay an object holding an empty list, distinct from the null
  // written when they are unset.
  temporal.operating_hours = verided::vrix::OperatingHours{"Europe/Paris", {}};
  EXPECT_TRUE(temporal.to_value().find("operating_hours")->find("windows")->as_array().empty());
}
