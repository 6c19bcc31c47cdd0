/*
 * Checks which scopes may call which tool, first on the permission table alone and then through
 * the decision made for a tool call. The table tests cover exact matching, copies that share one
 * table, and the result and event of a change in grants. The call tests show where the caller's
 * scopes come from: a verified identity decides when there is one, and scopes claimed in the
 * call's params count only when that is switched on. Captured events confirm what is logged and
 * that the quiet flag changes nothing but the logging.
 */
#include "mcp/permission_manager.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/event_capture.hpp"

namespace verided::mcp {
namespace {

using core::json::Json;
using core::json::JsonObject;
using Kind = ToolPermission::Kind;

constexpr std::string_view kTarget = "verided_mcp::auth::permission_manager";

TEST(PermissionManager, GrantsAreExactAndFailClosed) {
  PermissionManager pm;
  EXPECT_FALSE(pm.is_allowed({"docs:read"}, "search"));
  pm.register_tool("docs:read", "search");
  // One matching scope is enough; the unknown one beside it does no harm.
  EXPECT_TRUE(pm.is_allowed({"other", "docs:read"}, "search"));
  EXPECT_FALSE(pm.is_allowed({}, "search"));
  EXPECT_FALSE(pm.is_allowed({"DOCS:READ"}, "search"));
  EXPECT_FALSE(pm.is_allowed({"docs:read"}, "Search"));
  // "*" is treated as an ordinary scope name and not as a wildcard.
  EXPECT_FALSE(pm.is_allowed({"*"}, "search"));

  // Copies share one table.
  PermissionManager copy = pm;
  copy.register_many("admin", {"search", "delete"});
  EXPECT_TRUE(pm.is_allowed({"admin"}, "delete"));
  EXPECT_EQ(pm.tools_for_scope("admin"), (std::unordered_set<std::string>{"search", "delete"}));
  EXPECT_TRUE(pm.tools_for_scope("nobody").empty());

  pm.register_many("empty", {});
  // Counts docs:read, admin and "empty", so a scope registered with no tools still takes an entry.
  EXPECT_EQ(pm.scope_count(), 3U);
  // Clearing through one handle empties the table for the copy too.
  pm.clear();
  EXPECT_EQ(copy.scope_count(), 0U);
  EXPECT_FALSE(copy.is_allowed({"admin"}, "delete"));
}

TEST(PermissionManager, ReplaceAndRevokeReportWhetherGrantsChanged) {
  testing::DiagCapture capture;
  PermissionManager pm;
  pm.register_tool("a", "tool");
  pm.register_tool("keep", "other");
  // The repeated "a" collapses to the one scope already granted, so nothing changes, the result is
  // false and no event is sent.
  EXPECT_FALSE(pm.replace_tool_scopes("tool", {"a", "a"}));
  EXPECT_TRUE(capture.with_message("permission.tool_scopes_replaced").empty());

  // The list holds two distinct scopes, b and c. They replace "a" instead of adding to it.
  EXPECT_TRUE(pm.replace_tool_scopes("tool", {"b", "c", "b"}));
  EXPECT_FALSE(pm.is_allowed({"a"}, "tool"));
  EXPECT_TRUE(pm.is_allowed({"c"}, "tool"));
  EXPECT_EQ(pm.scope_count(), 3U);  // "a" granted nothing else and went away
  auto replaced = capture.with_message("permission.tool_scopes_replaced");
  ASSERT_EQ(replaced.size(), 1U);
  EXPECT_EQ(replaced[0].target, kTarget);
  EXPECT_EQ(replaced[0].level, observability::Level::Info);
  ASSERT_EQ(replaced[0].fields.size(), 2U);
  // One scope was held before and two after; the repeated "b" is not counted.
  EXPECT_EQ(replaced[0].fields[0].value, "1");
  EXPECT_EQ(replaced[0].fields[1].value, "2");

  EXPECT_TRUE(pm.revoke_tool("tool"));
  // Revoking again, or revoking a tool that was never registered, changes no grant and so returns
  // false.
  EXPECT_FALSE(pm.revoke_tool("tool"));
  EXPECT_FALSE(pm.revoke_tool("never"));
  EXPECT_EQ(pm.scope_count(), 1U);
  EXPECT_TRUE(pm.is_allowed({"keep"}, "other"));
}

// scope_count is compared just for denied rows, so its value in the allowed rows has no effect.
struct ScopeCase {
  const char* name;
  Json params;
  std::size_t scope_count;
  Kind kind;
};

TEST(AuthorizeToolCall, SelfAssertedScopesAreReadFromTheParams) {
  PermissionManager pm;
  pm.register_tool("docs:read", "search");
  auto scopes = [](std::initializer_list<Json> items) { return Json(Json::Array(items)); };
  // The search stops at the first array it finds, even one that is empty or holds no strings, and
  // does not go on to the metadata. A scopes member that is not an array is passed over, so the
  // string "x" leads on to the metadata.
  const std::vector<ScopeCase> cases = {
      {"not an object", Json("docs:read"), 0, Kind::Denied},
      {"scopes array", Json(JsonObject{{"scopes", scopes({Json("docs:read")})}}), 1, Kind::Allowed},
      {"non-strings skipped", Json(JsonObject{{"scopes", scopes({Json(1), Json("docs:read")})}}), 1, Kind::Allowed},
      {"string falls through to metadata",
       Json(JsonObject{{"scopes", Json("x")}, {"metadata", Json(JsonObject{{"scopes", scopes({Json("docs:read")})}})}}),
       1, Kind::Allowed},
      {"empty array stops the search",
       Json(JsonObject{{"scopes", scopes({})}, {"metadata", Json(JsonObject{{"scopes", scopes({Json("docs:read")})}})}}),
       0, Kind::Denied},
      {"array of no strings stops too",
       Json(JsonObject{{"scopes", scopes({Json(2)})}, {"metadata", Json(JsonObject{{"scopes", scopes({Json("docs:read")})}})}}),
       0, Kind::Denied},
  };
  for (const auto& c : cases) {
    // The null identity together with true makes the params the source of scopes.
    const ToolPermission outcome = authorize_tool_call(&pm, nullptr, c.params, true, "search");
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    if (c.kind == Kind::Denied) {
      EXPECT_EQ(outcome.scope_count, c.scope_count) << c.name;
      EXPECT_EQ(outcome.text(), fmt::format("permission denied for tool 'search' (scope_count={})", c.scope_count));
    }
  }
}

TEST(AuthorizeToolCall, VerifiedIdentityDecidesAndQuietOnlySilences) {
  PermissionManager pm;
  pm.register_tool("docs:read", "search");
  const Json claims(JsonObject{{"scopes", Json(Json::Array{Json("docs:read")})}});
  // Verified but holding no scopes, as the empty third member shows; the reader below differs by
  // holding docs:read.
  const CallerIdentity none_held{"alice", std::nullopt, {}, std::nullopt, std::nullopt};
  const CallerIdentity reader{"bob", std::nullopt, {"docs:read"}, std::nullopt, std::nullopt};

  EXPECT_EQ(authorize_tool_call(nullptr, nullptr, Json(), false, "search"), ToolPermission::not_configured());
  // The same claims that would grant access are not considered while the fourth argument is false,
  // so the caller counts as unauthenticated.
  EXPECT_EQ(authorize_tool_call(&pm, nullptr, claims, false, "search"), ToolPermission::unauthenticated());
  // Claims are switched on here and name the right scope, yet the verified identity without scopes
  // wins and the count is 0.
  EXPECT_EQ(authorize_tool_call(&pm, &none_held, claims, true, "search"), ToolPermission::denied("search", 0));
  EXPECT_EQ(authorize_tool_call(&pm, &reader, Json(), false, "search"), ToolPermission::allowed());

  testing::DiagCapture capture;
  for (bool quiet : {true, false}) {
    // Drops the events of the previous round, so each count belongs to one setting of quiet.
    capture.clear();
    EXPECT_EQ(authorize_tool_call(&pm, &none_held, Json(), false, "search", quiet), ToolPermission::denied("search", 0));
    EXPECT_EQ(authorize_tool_call(nullptr, nullptr, Json(), false, "search", quiet), ToolPermission::not_configured());
    const auto events = capture.events_for(kTarget);
    if (quiet) {
      EXPECT_TRUE(events.empty());
    } else {
      // The denied call sends two events, the resolved scopes and then the denial; the call
      // without a manager sends the third.
      ASSERT_EQ(events.size(), 3U);
      EXPECT_EQ(events[0].message, "mcp.permissions.scopes_resolved");
      EXPECT_EQ(events[0].fields[1].value, "verified");
      EXPECT_EQ(events[1].message, "permission.tool_denied");
      EXPECT_EQ(events[1].level, observability::Level::Warn);
      EXPECT_EQ(events[2].message, "permission.not_configured");
    }
  }
}

}  // namespace
}  // namespace verided::mcp
