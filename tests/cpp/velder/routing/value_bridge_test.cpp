// The value bridge: both walks with their depth and fan-out limits, reserved input keys,
// and the completion of inputs from declared parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "core/json/reader.hpp"
#include "support/event_capture.hpp"
#include "velder/routing/handler.hpp"
#include "velder/routing/value_bridge.hpp"

using namespace verided::velder;
using verided::core::json::Json;
using verided::testing::DiagCapture;

namespace {

// Unwraps the result without checking it, so it is meant for text known to be valid JSON.
Json parse(std::string_view text) { return verided::core::json::parse(text).value(); }

// Wraps null in the given number of arrays: 0 gives null and 2 gives [[null]]. The null leaf
// therefore lies as many levels below the outermost value as there are arrays.
Json nested_json(std::size_t levels) {
  Json j = nullptr;
  for (std::size_t i = 0; i < levels; ++i) j = Json(Json::Array{std::move(j)});
  return j;
}

TEST(ReservedInputKeys, ShapeOfAReservedKey) {
  // A reserved key has two underscores at each end and at least one character between them; inner
  // underscores and digits are allowed.
  for (auto key : {"__a__", "__tenant_id__", "__x1__"}) EXPECT_TRUE(reserved_inputs::is_reserved_key(key)) << key;
  // Each key misses the shape in one way: a single closing or opening underscore, nothing between
  // the pairs, a hyphen inside, a trailing space, or no underscores at all.
  for (auto key : {"__a_", "____", "__a-b__", "_a__", "__a__ ", "a"}) EXPECT_FALSE(reserved_inputs::is_reserved_key(key)) << key;
}

TEST(ReservedInputKeys, LongKeyIsCutTo64AndLoggedWithItsLength) {
  DiagCapture capture;
  // The key is 2 + 96 + 2 = 100 characters long. The returned copy is cut to 64, while the event's
  // key_len still reports the full 100.
  std::string key = "__" + std::string(96, 'k') + "__";
  ValueMap inputs;
  inputs.insert(key, Value(1));
  auto refused = reserved_inputs::refuse_client_keys("http.endpoint", inputs);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->size(), 64u);
  auto events = capture.events_for("verided_velder::reserved_inputs");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("key_len"), "100");
  EXPECT_EQ(*events[0].field("ingress"), "http.endpoint");
}

TEST(ValueBridgeInbound, BodyShapes) {
  // A null body counts as having no inputs and gives an empty map, whereas the other non-object
  // bodies below are refused.
  EXPECT_TRUE(value_bridge::json_to_value_map(Json()).value().empty());
  for (auto text : {"[1]", "\"s\"", "3", "true"}) {
    auto r = value_bridge::json_to_value_map(parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), VelderError::invalid_input("request body must be a JSON object"));
  }
  auto reserved = value_bridge::json_to_value_map(parse(R"({"__tenant__":1})"));
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error().kind(), VelderError::Kind::ReservedInputKey);
}

TEST(ValueBridgeInbound, NumbersKeepTheirKinds) {
  auto m = value_bridge::json_to_value_map(parse(R"({"neg":-1,"f":1.0})")).value();
  EXPECT_EQ(*m.find("neg"), Value(-1));
  // 1.0 has an integral value but must stay a float; the decimal point in the text decides the
  // kind.
  EXPECT_TRUE(m.find("f")->is_float());
  // An integer a Value cannot hold is refused, never handed on rounded to a double.
  for (const char* text : {R"({"big":18446744073709551615})", R"({"big":[18446744073709551617]})"}) {
    // The two numbers are 2^64 - 1 and 2^64 + 1, both above the signed maximum of 2^63 - 1. This
    // parser keeps the number's text, so the walk can judge the exact digits. The second case puts
    // the number inside an array, showing that the check also applies below the top level.
    auto refused = value_bridge::json_to_value_map(verided::core::json::parse_keeping_number_text(text).value());
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().kind(), VelderError::Kind::InvalidInput);
    EXPECT_NE(refused.error().message().find("outside the 64-bit range"), std::string::npos);
  }
}

TEST(ValueBridgeInbound, FanoutLimitAppliesBelowTheBodyOnly) {
  // Builds {"a":[1,1,...]} with n elements, so the array sits below the body, where the fan-out
  // limit applies.
  auto array_of = [](std::size_t n) {
    Json::Array a(n, Json(1));
    verided::core::json::JsonObject o;
    o.insert("a", Json(std::move(a)));
    return Json(std::move(o));
  };
  // Exactly 1024 elements are still accepted; the 1025 used next is the first refused size.
  EXPECT_TRUE(value_bridge::json_to_value_map(array_of(1024)));
  DiagCapture capture;
  auto refused = value_bridge::json_to_value_map(array_of(1025));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "fanout exceeded (1024 array elements) while walking MCP/HTTP arguments");
  auto events = capture.with_message("verided-velder walker rejected fanout-exceeded array payload");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].field("observed"), "1025");

  verided::core::json::JsonObject wide;
  // The body's own keys are exempt from the limit, so 5000 of them pass. The same kind of object
  // with only 1025 keys is refused once it is nested under "o".
  for (int i = 0; i < 5000; ++i) wide.insert("k" + std::to_string(i), Json(i));
  EXPECT_TRUE(value_bridge::json_to_value_map(Json(wide)));
  verided::core::json::JsonObject inner;
  for (int i = 0; i < 1025; ++i) inner.insert("k" + std::to_string(i), Json(i));
  verided::core::json::JsonObject outer;
  outer.insert("o", Json(std::move(inner)));
  auto obj = value_bridge::json_to_value_map(Json(std::move(outer)));
  ASSERT_FALSE(obj);
  EXPECT_EQ(obj.error().message(), "fanout exceeded (1024 object keys) while walking MCP/HTTP arguments");
}

TEST(ValueBridgeInbound, DepthLimit) {
  // A member value at depth 1 holding 254 arrays puts its leaf at depth 255.
  EXPECT_TRUE(value_bridge::json_value_to_value(nested_json(254), 1));
  // One more array moves the leaf from depth 255 to 1 + 255 = 256, the first depth that is
  // refused.
  auto refused = value_bridge::json_value_to_value(nested_json(255), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), VelderError::depth_exceeded("MCP/HTTP arguments", 256));
}

TEST(ValueBridgeOutbound, ScalarsBytesAndLimits) {
  // A number JSON cannot carry is refused naming its field, never answered as null.
  auto nan = value_bridge::value_to_json_text(Value(ValueMap{{"rate", std::nan("")}}), 8);
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().kind(), VelderError::Kind::UnwritableResult);
  EXPECT_EQ(nan.error().status(), 500);
  EXPECT_NE(nan.error().message().find("field 'rate' is NaN or an infinity"), std::string::npos) << nan.error().message();
  // The infinity sits in an array with a valid number before it, so each element has to be
  // checked, not just object fields.
  EXPECT_FALSE(value_bridge::value_to_json_with_fanout(Value(Array{1.0, -HUGE_VAL}), 0, 8));
  // Bytes would reach the client as base64 text that reads back as a str: refused, named.
  auto bytes = value_bridge::value_to_json_text(Value(ValueMap{{"raw", Value::bytes("hi!?")}}), 8);
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().message().find("field 'raw' holds bytes"), std::string::npos) << bytes.error().message();
  // The limit is inclusive: three elements pass a limit of 3, and the four elements below are
  // refused.
  EXPECT_EQ(value_bridge::value_to_json_with_fanout(Value(Array(3, Value(1))), 0, 3).value().dump(), "[1,1,1]");
  auto wide = value_bridge::value_to_json_text(Value(Array(4, Value(1))), 3);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), VelderError::fanout_exceeded("handler response", 3, VelderError::FanoutKind::Array));
  // Here the walk starts at depth 0, so 256 arrays put the innermost null at depth 256, which is
  // refused. The 255 arrays further down put it at 255, which passes. This is the same boundary as
  // for inbound values.
  Value deep;
  for (int i = 0; i < 256; ++i) deep = Value(Array{std::move(deep)});
  auto too_deep = value_bridge::value_to_json_text(deep, 65536);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "nesting depth exceeded (256) while walking handler response");
  Value ok;
  for (int i = 0; i < 255; ++i) ok = Value(Array{std::move(ok)});
  EXPECT_TRUE(value_bridge::value_to_json_text(ok, 65536));
}

TEST(DeclaredParams, DefaultsAndMissingRequired) {
  // The third member says whether the parameter is required and the fourth is its default. So "a"
  // must be supplied, while "b" falls back to 5.
  std::vector<HandlerParam> params = {{"a", ParamType::of(ParamType::Kind::String), true, std::nullopt, std::nullopt},
                                      {"b", ParamType::of(ParamType::Kind::Integer), false, Value(5), std::nullopt}};
  ValueMap empty;
  auto missing = fill_declared_params(params, empty);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing required parameter: a");
  ValueMap with_null;
  // An explicit null counts as supplied. The required check looks for the key, not for a usable
  // value, and the null is left in place.
  with_null.insert("a", Value());
  ASSERT_TRUE(fill_declared_params(params, with_null));
  // Filling works on the caller's map directly, so the default for "b" appears in the same map
  // that was passed in.
  EXPECT_EQ(*with_null.find("b"), Value(5));
  EXPECT_TRUE(with_null.find("a")->is_null());
}

TEST(DeclaredParams, SchemaTypeNames) {
  EXPECT_EQ(param_type_schema_name(ParamType::of(ParamType::Kind::Float)), "number");
  EXPECT_EQ(param_type_schema_name(ParamType::of(ParamType::Kind::Bool)), "boolean");
  // An optional takes the name of the type it wraps, however deeply optionals are nested, so the
  // name alone does not show that null is allowed.
  EXPECT_EQ(param_type_schema_name(ParamType::optional(ParamType::of(ParamType::Kind::Integer))), "integer");
  EXPECT_EQ(param_type_schema_name(ParamType::optional(ParamType::optional(ParamType::of(ParamType::Kind::String)))),
            "string");
}

TEST(LegacyRegistration, OneNoticeThreeEvents) {
  DiagCapture capture;
  // Capture has to start before the first call, because only that call can print the notice.
  testing::internal::CaptureStderr();
  for (auto name : {"a", "b", "c"}) warn_legacy_registration(name, "handler");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(capture.events_for("velder.handler.legacy_registration").size(), 3u);
  // One notice per process, from the first call (a repeated run of this test sees none).
  EXPECT_EQ(err.find("DeprecationWarning"), err.rfind("DeprecationWarning"));
  // Equal first and last positions mean that the word occurs at most once; if it is absent, both
  // searches return npos and still agree. The first caller's name can be checked only when
  // something was printed, hence the condition.
  if (!err.empty()) EXPECT_NE(err.find("handler 'a' was the first"), std::string::npos);
}

}  // namespace
