#include "mcp/governance.hpp"

#include <gtest/gtest.h>

namespace verided::mcp {
namespace {

using core::json::Json;
using core::json::JsonObject;

TEST(McpActionContext, TenantAndClearanceKeys) {
  McpActionContext c;
  c.metadata = Json(Json::Array{Json(1)});
  c.set_tenant(std::nullopt);  // not an object: left as it is
  EXPECT_EQ(c.metadata.dump(), "[1]");
  c.set_tenant("acme");  // not an object: replaced by {} first
  c.set_clearance("secret");
  EXPECT_EQ(c.metadata.dump(), R"({"caller_clearance":"secret","tenant_id":"acme"})");
  c.set_tenant(std::nullopt);
  EXPECT_EQ(c.metadata.dump(), R"({"caller_clearance":"secret"})");
}

TEST(PermissionCheck, Outcomes) {
  PermissionManager pm;
  pm.grant("read", "files:read");
  CallerIdentity reader{"r", std::nullopt, {"files:read"}, std::nullopt, std::nullopt};
  CallerIdentity other{"o", std::nullopt, {"a", "b"}, std::nullopt, std::nullopt};
  const Json none(JsonObject{});
  EXPECT_EQ(check_permission(nullptr, nullptr, none, true, "read").outcome, PermissionOutcome::NotConfigured);
  EXPECT_EQ(check_permission(&pm, nullptr, none, false, "read").outcome, PermissionOutcome::CallerUnauthenticated);
  // Opted-in self-assertion: the body's scopes decide, and none presented is a denial.
  EXPECT_EQ(check_permission(&pm, nullptr, none, true, "read").reason, "permission denied for tool 'read' (scope_count=0)");
  const Json claims(JsonObject{{"metadata", Json(JsonObject{{"scopes", Json(Json::Array{Json("files:read")})}})}});
  EXPECT_EQ(check_permission(&pm, nullptr, claims, true, "read").outcome, PermissionOutcome::Allowed);
  EXPECT_EQ(check_permission(&pm, &reader, none, false, "read").outcome, PermissionOutcome::Allowed);
  auto denied = check_permission(&pm, &other, none, false, "read");
  EXPECT_EQ(denied.outcome, PermissionOutcome::Denied);
  EXPECT_EQ(denied.reason, "permission denied for tool 'read' (scope_count=2)");
  EXPECT_EQ(check_permission(&pm, &reader, none, false, "write").outcome, PermissionOutcome::Denied);
  EXPECT_TRUE(decision_permits_dispatch("flagged"));
  EXPECT_TRUE(decision_permits_dispatch("auto_approved"));
  EXPECT_FALSE(decision_permits_dispatch("held"));
  EXPECT_FALSE(decision_permits_dispatch("Flagged"));
}

}  // namespace
}  // namespace verided::mcp
