// The checks a caller-chosen server setting passes before it is stored: the configuration's
// ceilings, the rate and body limits, the CORS origin list, error-handler overrides, the
// declared-parameter type names, and the warning for a CSRF list that holds "*".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/event_capture.hpp"
#include "velder/application/config.hpp"
#include "velder/middleware/middleware_config.hpp"
#include "velder/routing/handler.hpp"

using namespace verided::velder;

// The order of the checks is fixed and does not depend on the order in which the fields were set.
// max_response_fanout is zeroed first and yet reported last, once the two before it are repaired
// to 1.
TEST(VelderConfigCeilings, FirstZeroCeilingInFixedOrderIsReported) {
  VelderConfig c;
  EXPECT_TRUE(check_ceilings(c).has_value());
  c.max_response_fanout = 0;
  c.event_bus_capacity = 0;
  EXPECT_EQ(check_ceilings(c).error(),
            "event_bus_capacity must be at least 1 (a zero-capacity broadcast channel cannot be constructed)");
  c.event_bus_capacity = 1;
  c.mcp_max_response_fanout = 0;
  EXPECT_EQ(check_ceilings(c).error(),
            "mcp_max_response_fanout must be at least 1 (a zero ceiling would reject every non-empty MCP tool result)");
  c.mcp_max_response_fanout = 1;
  EXPECT_EQ(check_ceilings(c).error(),
            "max_response_fanout must be at least 1 (a zero ceiling would reject every non-empty handler response)");
}

// Each limit is tried on both sides of its edges: the cap itself passes and one more is refused.
TEST(MiddlewareLimits, RateAndBodyLimitsAcceptTheirCapsAndRefuseZeroAndAbove) {
  EXPECT_TRUE(check_rate_limit_per_minute(1).has_value());
  // 1,000,000 requests a second times 60 gives this cap for a minute.
  EXPECT_TRUE(check_rate_limit_per_minute(60'000'000).has_value());
  EXPECT_EQ(check_rate_limit_per_minute(0).error(), "rate_limit: max_requests_per_minute must be > 0");
  EXPECT_EQ(check_rate_limit_per_minute(60'000'001).error(),
            "rate_limit: 60000001 rpm exceeds 60000000 rpm cap (1000000 rps \u00d7 60); above this is a "
            "misconfiguration");
  // 1 GiB is 1024 to the third power, 1073741824 bytes.
  EXPECT_TRUE(check_body_limit(1073741824).has_value());
  EXPECT_EQ(check_body_limit(0).error(), "body_limit: max_bytes must be > 0");
  EXPECT_EQ(check_body_limit(1073741825).error(), "body_limit: max_bytes 1073741825 exceeds 1 GiB cap (1073741824)");
}

// An empty list and a list of literal origins pass as well. Only "*" mixed with other entries is
// refused.
TEST(MiddlewareLimits, WildcardCorsOriginIsAllowedOnlyAlone) {
  EXPECT_TRUE(check_cors_origin_list({}).has_value());
  EXPECT_TRUE(check_cors_origin_list({"*"}).has_value());
  EXPECT_TRUE(check_cors_origin_list({"https://a.example", "https://b.example"}).has_value());
  EXPECT_FALSE(check_cors_origin_list({"https://a.example", "*"}).has_value());
}

// All refused entries go to the same configuration, so the empty list afterwards shows that none
// was stored before its check failed.
TEST(ErrorHandlerOverrides, EachRuleRefusesAndLeavesTheListUnchanged) {
  ErrorHandlerConfig c;
  struct Case {
    StatusOverride entry;
    const char* message;
  };
  // Each row breaks a single rule and keeps the rest valid, so its message cannot come from
  // another check. The statuses 99 and 1000 lie just outside the accepted range.
  const Case refused[] = {
      {{"", "CODE", 500}, "register_exception: exception_class name must be non-empty"},
      {{"E", "CODE", 99},
       "register_exception: status 99 is not a valid HTTP status code (must be in 100..=999)"},
      {{"E", "CODE", 1000},
       "register_exception: status 1000 is not a valid HTTP status code (must be in 100..=999)"},
      {{"E", "", 500}, "register_exception: code must be non-empty"},
      {{"E", "bad-code", 500},
       "register_exception: code bad-code must be ASCII upper-snake (only A-Z, 0-9, and underscore are allowed)"},
      {{"E", "HAS SPACE", 500},
       "register_exception: code HAS SPACE must be ASCII upper-snake (only A-Z, 0-9, and underscore are allowed)"},
  };
  for (const Case& c_ : refused) {
    auto r = c.register_override(c_.entry);
    // The message names the failing row, since all rows share this line.
    ASSERT_FALSE(r.has_value()) << c_.message;
    EXPECT_EQ(r.error(), c_.message);
  }
  EXPECT_TRUE(c.overrides.empty());
  // 100 and 999 are the ends of the range and both are accepted, as are a digit in the code and a
  // dotted class name. Registering a class again appends a second entry and leaves the first one
  // in front.
  ASSERT_TRUE(c.register_override({"Outer.Inner", "TEAPOT_9", 100}).has_value());
  ASSERT_TRUE(c.register_override({"Outer.Inner", "OTHER", 999}).has_value());
  ASSERT_EQ(c.overrides.size(), 2u);
  EXPECT_EQ(c.overrides[0].code, "TEAPOT_9");
}

// Short and long names lead to the same type, and the schema always shows the long one: both
// "dict" and "object" give "object".
TEST(HandlerParamTypes, EveryAcceptedNameAndItsSchemaName) {
  const std::pair<const char*, const char*> names[] = {
      {"string", "string"}, {"str", "string"},   {"integer", "integer"}, {"int", "integer"}, {"number", "number"},
      {"float", "number"},  {"boolean", "boolean"}, {"bool", "boolean"}, {"object", "object"}, {"dict", "object"},
      {"array", "array"},   {"list", "array"},   {"any", "any"}};
  for (auto [text, schema] : names) {
    auto t = parse_param_type(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(param_type_schema_name(*t), schema) << text;
  }
  // Names must match exactly: a capital letter or a leading space is enough to be refused, and so
  // is an empty name.
  for (const char* text : {"Integer", " string", "", "optional"}) EXPECT_FALSE(parse_param_type(text)) << text;
}

// The literal list is tried first while the capture is still empty, so the single event counted
// later belongs to the list with "*".
TEST(CsrfWildcard, AWildcardOriginIsWarnedAboutAndALiteralListIsNot) {
  verided::testing::DiagCapture capture;
  warn_if_csrf_lists_wildcard(CsrfConfig{true, {"https://a.example"}});
  EXPECT_TRUE(capture.events_for("_verided::velder").empty());
  warn_if_csrf_lists_wildcard(CsrfConfig{true, {"https://a.example", "*"}});
  auto events = capture.events_for("_verided::velder");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, verided::observability::Level::Warn);
  EXPECT_NE(events[0].message.find("admits every origin"), std::string::npos);
}
