/*
 * Exercises three parts of governance: the metadata setters of the call context, the scope check
 * for a tool call, and the rule for which decisions let a call run. The scopes come from a
 * CallerIdentity or, when the flag argument is true, from metadata.scopes in the JSON claims. A
 * refusal reports how many scopes were presented, not which ones.
 */
#include "mcp/governance.hpp"

#include <gtest/gtest.h>

namespace verided::mcp {
namespace {

using core::json::Json;
using core::json::JsonObject;

TEST(McpActionContext, TenantAndClearanceKeys) {
  McpActionContext c;
  c.metadata = Json(Json::Array{Json(1)});
  c.set_tenant_id(std::nullopt);  // not an object: left as it is
  EXPECT_EQ(c.metadata.dump(), "[1]");
  c.set_tenant_id("acme");  // not an object: replaced by {} first
  c.set_caller_clearance("secret");
  EXPECT_EQ(c.metadata.dump(), R"({"caller_clearance":"secret","tenant_id":"acme"})");
  // On an object, nullopt erases just the tenant key, so the clearance set before it survives.
  c.set_tenant_id(std::nullopt);
  EXPECT_EQ(c.metadata.dump(), R"({"caller_clearance":"secret"})");
}

TEST(ToolPermission, Outcomes) {
  PermissionManager pm;
  pm.register_tool("files:read", "read");
  CallerIdentity reader{"r", std::nullopt, {"files:read"}, std::nullopt, std::nullopt};
  CallerIdentity other{"o", std::nullopt, {"a", "b"}, std::nullopt, std::nullopt};
  const Json none(JsonObject{});
  // Without a manager the result is NotConfigured, even though self-assertion is allowed here.
  EXPECT_EQ(authorize_tool_call(nullptr, nullptr, none, true, "read").kind, ToolPermission::Kind::NotConfigured);
  EXPECT_EQ(authorize_tool_call(&pm, nullptr, none, false, "read").kind, ToolPermission::Kind::Unauthenticated);
  // Opted-in self-assertion: the body's scopes decide, and none presented is a denial.
  EXPECT_EQ(authorize_tool_call(&pm, nullptr, none, true, "read").text(), "permission denied for tool 'read' (scope_count=0)");
  const Json claims(JsonObject{{"metadata", Json(JsonObject{{"scopes", Json(Json::Array{Json("files:read")})}})}});
  EXPECT_EQ(authorize_tool_call(&pm, nullptr, claims, true, "read").kind, ToolPermission::Kind::Allowed);
  EXPECT_EQ(authorize_tool_call(&pm, &reader, none, false, "read").kind, ToolPermission::Kind::Allowed);
  auto denied = authorize_tool_call(&pm, &other, none, false, "read");
  EXPECT_EQ(denied.kind, ToolPermission::Kind::Denied);
  EXPECT_EQ(denied.text(), "permission denied for tool 'read' (scope_count=2)");
  // No scope was registered for "write", so a caller who may use "read" is still denied.
  EXPECT_EQ(authorize_tool_call(&pm, &reader, none, false, "write").kind, ToolPermission::Kind::Denied);
  EXPECT_TRUE(decision_permits_dispatch("flagged"));
  EXPECT_TRUE(decision_permits_dispatch("auto_approved"));
  EXPECT_FALSE(decision_permits_dispatch("held"));
  // Decision names are matched by exact case.
  EXPECT_FALSE(decision_permits_dispatch("Flagged"));
}

}  // namespace
}  // namespace verided::mcp
