/*
 * Pins the rules for tool policies, the governance configuration, action contexts, decisions and
 * clearance names by comparing exact error texts and exact JSON dumps. The validation tests give
 * an input several faults at once, so the order of the checks is fixed along with the wording. The
 * JSON tests separate the compact form, which leaves out unset fields, from the snapshot, which
 * writes them out as null or empty. Each test builds its own values, so the tests can run in any
 * order.
 */
#include "mcp/governance_policy.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace verided::mcp {
namespace {

using core::json::Json;
using core::json::JsonObject;

// Adds both parts as nanoseconds since the Unix epoch, so at_unix(0, 250'000'000) is a quarter of
// a second past midnight on 1970-01-01.
core::UtcTime at_unix(std::int64_t seconds, std::int64_t nanos = 0) {
  return core::UtcTime::from(core::UtcNanos(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(McpToolPolicy, ValidationReportsTheFirstFailure) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    McpToolPolicy policy;
    const char* error;  // empty: valid
  };
  // The first row breaks two rules and expects the name error, so the name is checked before the
  // cost. Minus infinity is reported as not finite rather than as negative, so finiteness comes
  // before the sign. Negative zero passes, since -0.0 is not less than zero.
  const std::vector<Case> cases = {
      {{.tool_name = "", .max_cost = -1.0}, "tool_name must not be empty"},
      {{.tool_name = "t", .max_cost = nan}, "max_cost must be finite, got NaN"},
      {{.tool_name = "t", .max_cost = -inf}, "max_cost must be finite, got -inf"},
      {{.tool_name = "t", .max_cost = -0.5}, "max_cost must be non-negative, got -0.5"},
      {{.tool_name = "t", .max_cost = -1.0}, "max_cost must be non-negative, got -1"},
      {{.tool_name = "t", .max_cost = -0.0}, ""},
      {{.tool_name = "t", .max_cost = 0.0, .rate_limit = 1}, ""},
      {{.tool_name = "t", .rate_limit = 0}, "rate_limit must be >= 1, got 0"},
  };
  for (const auto& c : cases) {
    auto valid = c.policy.validate();
    if (std::string_view(c.error).empty()) {
      // The streamed operand is evaluated only when the expectation fails, so error() is not
      // called on a valid result.
      EXPECT_TRUE(valid.has_value()) << valid.error();
    } else {
      ASSERT_FALSE(valid.has_value()) << c.error;
      EXPECT_EQ(valid.error(), c.error);
    }
  }
}

TEST(McpGovernanceConfig, ValidationOrder) {
  McpGovernanceConfig config;
  config.max_audit_entries = 0;
  // The key "b" with the name "x" is a second fault, left in place until the earlier checks have
  // passed.
  config.tool_policies["b"] = McpToolPolicy{.tool_name = "x"};
  EXPECT_EQ(config.validate().error(), "max_audit_entries must be >= 1");
  config.max_audit_entries = 1;
  // Both policies are now bad, "a" by its rate limit and "b" by its key, and the rate limit is the
  // one reported. The key mismatch shows up once "a" is erased.
  config.tool_policies["a"] = McpToolPolicy{.tool_name = "a", .rate_limit = 0};
  EXPECT_EQ(config.validate().error(), "rate_limit must be >= 1, got 0");
  config.tool_policies.erase("a");
  EXPECT_EQ(config.validate().error(), "tool_policies key 'b' does not match policy.tool_name 'x'");
  config.tool_policies["b"].tool_name = "b";
  EXPECT_TRUE(config.validate().has_value());
}

TEST(McpToolPolicy, JsonFormsBothWays) {
  // Fields left at their defaults are omitted, so a policy with just a name dumps as one member.
  EXPECT_EQ(McpToolPolicy{.tool_name = "t"}.to_json().dump(), R"({"tool_name":"t"})");
  // The arguments go in as b, a and come out as a, b, so the dump does not depend on the order in
  // which they were listed.
  const McpToolPolicy full{.tool_name = "t",
                           .allowed_args = {"b", "a"},
                           .denied_args = {"z"},
                           .max_cost = 2.5,
                           .clearance_required = "secret",
                           .rate_limit = 3,
                           .description = "d",
                           .requires_approval = true};
  EXPECT_EQ(full.to_json().dump(),
            R"({"allowed_args":["a","b"],"clearance_required":"secret","denied_args":["z"],"description":"d",)"
            R"("max_cost":2.5,"rate_limit":3,"requires_approval":true,"tool_name":"t"})");
  EXPECT_EQ(McpToolPolicy::from_json(full.to_json()).value(), full);
  // The snapshot of the same policy has no requires_approval member, although the flag is set
  // here.
  EXPECT_EQ(full.snapshot().dump(),
            R"({"allowed_args":["a","b"],"clearance_required":"secret","denied_args":["z"],"description":"d",)"
            R"("max_cost":2.5,"rate_limit":3,"tool_name":"t"})");
  EXPECT_EQ(McpToolPolicy{.tool_name = "t"}.snapshot().dump(),
            R"({"allowed_args":[],"clearance_required":null,"denied_args":[],"description":"",)"
            R"("max_cost":null,"rate_limit":null,"tool_name":"t"})");

  // A null cost or rate limit reads as unset and an unknown member is ignored, so the result
  // equals a policy with just a name.
  auto nulls = McpToolPolicy::from_json(Json(JsonObject{
      {"tool_name", Json("t")}, {"max_cost", Json()}, {"rate_limit", Json()}, {"unknown", Json(1)}}));
  EXPECT_EQ(nulls.value(), McpToolPolicy{.tool_name = "t"});
  EXPECT_EQ(McpToolPolicy::from_json(Json(JsonObject{{"rate_limit", Json(1)}})).error(), "missing field `tool_name`");
  EXPECT_FALSE(McpToolPolicy::from_json(Json(JsonObject{{"tool_name", Json("t")}, {"rate_limit", Json(-1)}})));
  EXPECT_EQ(McpToolPolicy::from_json_text(R"({"tool_name":"t","rate_limit":2})")->rate_limit, 2U);
  // A repeated key is refused outright; the later value 2 does not silently replace 1.
  auto twice = McpToolPolicy::from_json_text(R"({"tool_name":"t","rate_limit":1,"rate_limit":2})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().find("duplicate field `rate_limit`"), std::string::npos) << twice.error();
}

TEST(McpActionContext, StampingTenantAndClearance) {
  McpActionContext c;
  c.set_tenant_id("acme");  // null metadata becomes an object holding only the tenant
  EXPECT_EQ(c.metadata.dump(), R"({"tenant_id":"acme"})");
  c.metadata = Json(JsonObject{{"tenant_id", Json("claimed")}, {"note", Json(1)}});
  // Stamping without a tenant removes the "claimed" value that was already in the metadata, while
  // the unrelated note stays.
  c.set_tenant_id(std::nullopt);
  c.set_caller_clearance("secret");
  EXPECT_EQ(c.metadata.dump(), R"({"caller_clearance":"secret","note":1})");

  // The offset is applied when the time is read: 03:04:05.5 at +01:00 becomes 02:04:05.500 in UTC.
  // The integer cost 2 is accepted as 2.0, and missing args stay null.
  auto read = McpActionContext::from_json(Json(JsonObject{{"tool_name", Json("t")},
                                                          {"timestamp", Json("2026-01-02T03:04:05.5+01:00")},
                                                          {"cost_estimate", Json(2)},
                                                          {"extra", Json(true)}}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(core::rfc3339_utc(read->timestamp), "2026-01-02T02:04:05.500+00:00");
  EXPECT_EQ(read->cost_estimate, 2.0);
  EXPECT_TRUE(read->args.is_null());
  EXPECT_EQ(McpActionContext::from_json(Json(JsonObject{})).error(), "missing field `tool_name`");
}

TEST(GovernanceDecision, JsonForm) {
  // The allowed member of the JSON is worked out from the level: "flagged" still permits the call,
  // while "held" below does not.
  GovernanceDecision d{.level = "flagged", .tool_name = "t", .agent_id = "a", .reason = "r",
                       .timestamp = at_unix(0, 250'000'000)};
  EXPECT_EQ(d.to_json().dump(),
            R"({"agent_id":"a","allowed":true,"level":"flagged","metadata":null,"policy_snapshot":null,)"
            R"("reason":"r","timestamp":"1970-01-01T00:00:00.250+00:00","tool_name":"t"})");
  d.level = "held";
  EXPECT_FALSE(d.allowed());
  // Levels are matched exactly, so different case, an unlisted word and the empty string all
  // refuse dispatch.
  for (const char* level : {"Flagged", "approved", ""}) EXPECT_FALSE(decision_permits_dispatch(level)) << level;
}

TEST(ClearanceLevels, RankOrder) {
  EXPECT_LT(clearance_rank("restricted"), clearance_rank("confidential"));
  // A known name maps to a number, while "Secret" with a capital has no rank at all instead of a
  // lowest one.
  EXPECT_EQ(clearance_rank("top_secret"), 4);
  EXPECT_EQ(clearance_rank("Secret"), std::nullopt);
}

}  // namespace
}  // namespace verided::mcp
