/*
 * Checks the governance enforcer layer by layer, then the rate limiter and the audit log on their
 * own. Small helpers build the call contexts and configurations, and every call carries its own
 * timestamp, so windows of a minute or an hour are crossed without sleeping. Most checks compare
 * the full reason text, because the level alone would not show which layer decided. An enforcer or
 * limiter keeps its counts between calls, so the order of calls within a test matters wherever a
 * limit is set.
 */
#include "mcp/governance_enforcer.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "support/event_capture.hpp"

namespace verided::mcp {
namespace {

using core::json::Json;
using core::json::JsonObject;

// Offsets count from one fixed instant, so only the difference between two calls matters:
// at_second(60) is exactly one minute after at_second(0).
core::UtcTime at_second(std::int64_t seconds) {
  return core::UtcTime::from(core::UtcNanos(std::chrono::seconds(1'800'000'000 + seconds)));
}

// The defaults describe a call by "agent" at second 0 with null arguments, null metadata and no
// cost estimate. Since the parameters are positional, tests pass Json() to reach the later ones.
McpActionContext call(std::string tool, Json args = Json(), Json metadata = Json(),
                      std::optional<double> cost = std::nullopt, std::int64_t second = 0) {
  return McpActionContext{.tool_name = std::move(tool),
                          .args = std::move(args),
                          .agent_id = "agent",
                          .timestamp = at_second(second),
                          .cost_estimate = cost,
                          .metadata = std::move(metadata)};
}

// Each value is the number 1, as the argument rules under test look at the keys.
Json args_with(std::initializer_list<const char*> keys) {
  JsonObject out;
  for (const char* key : keys) out.insert(key, Json(1));
  return Json(std::move(out));
}

Json meta(std::initializer_list<JsonObject::Member> members) { return Json(JsonObject(members)); }

// Files each policy under its own tool_name, so the map key and the policy cannot disagree. If a
// name is repeated, the later policy replaces the earlier one.
McpGovernanceConfig governed(std::initializer_list<McpToolPolicy> policies) {
  McpGovernanceConfig config;
  for (const auto& policy : policies) config.tool_policies[policy.tool_name] = policy;
  return config;
}

// The name labels failures, and the loop below also compares it to find the row that expects no
// policy snapshot, so renaming that row changes the check.
struct LadderCase {
  const char* name;
  McpActionContext context;
  const char* level;
  const char* reason;
};

// Denied names are matched loosely and allowed names exactly: "X", "Y " and the Cyrillic letter
// U+0445 all hit the denied "x" and "y", while "A" does not pass as the allowed "a". The denied
// list is tried first and offenders are listed in sorted order, so the keys y, c, x are reported
// as ["x", "y"] with no word about c.
TEST(McpGovernanceEnforcer, LadderDecisions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The default policy is left as it is, which blocks unlisted tools. None of these policies sets
  // a rate limit, so the rows can share one enforcer without affecting each other.
  McpGovernanceEnforcer enforcer(governed({
      {.tool_name = "plain"},
      {.tool_name = "args", .allowed_args = {"a", "b"}, .denied_args = {"x", "y"}},
      {.tool_name = "priced", .max_cost = 10.0},
      {.tool_name = "free", .max_cost = 0.0},
      {.tool_name = "secret", .clearance_required = "secret"},
      {.tool_name = "odd", .clearance_required = "ultra"},
  }));
  // With max_cost 10 the flagged band starts just above 80 percent: 8.0 is approved, 8.01 and 10.0
  // are flagged, and 10.01 is blocked. With max_cost 0 a cost of 0 is still approved, since it
  // does not lie above the band's start. NaN and negative costs are blocked even for "plain",
  // which has no max_cost.
  const std::vector<LadderCase> cases = {
      {"unregistered under deny", call("other"), "blocked", "tool is not registered — default-deny policy (Layer 1.5)"},
      {"plain", call("plain"), "auto_approved", "tool call within all governance constraints"},
      {"nan cost", call("plain", Json(), Json(), nan), "blocked", "cost_estimate is not finite — fail-closed (Layer 3)"},
      {"negative cost", call("plain", Json(), Json(), -1.0), "blocked",
       "cost_estimate is negative — fail-closed (Layer 3)"},
      // No honest estimate carries the sign of negative zero.
      {"negative zero cost", call("plain", Json(), Json(), -0.0), "blocked",
       "cost_estimate is negative — fail-closed (Layer 3)"},
      {"denied beat outside", call("args", args_with({"y", "c", "x"})), "blocked",
       R"(arguments ["x", "y"] are denied by tool policy)"},
      {"outside allowed", call("args", args_with({"d", "a", "c"})), "blocked",
       R"(arguments ["c", "d"] are not in the allowed-args set)"},
      {"allowed", call("args", args_with({"a"})), "auto_approved", "tool call within all governance constraints"},
      {"denied respelt", call("args", args_with({"X", "Y ", "\u0445"})), "blocked",
       "arguments [\"X\", \"Y \", \"\u0445\"] are denied by tool policy"},
      {"allowed stays exact", call("args", args_with({"A"})), "blocked",
       R"(arguments ["A"] are not in the allowed-args set)"},
      {"cost 8", call("priced", Json(), Json(), 8.0), "auto_approved", "tool call within all governance constraints"},
      {"cost 8.01", call("priced", Json(), Json(), 8.01), "flagged", "cost_estimate $8.01 is within 20% of max_cost $10.00"},
      {"cost 10", call("priced", Json(), Json(), 10.0), "flagged", "cost_estimate $10.00 is within 20% of max_cost $10.00"},
      {"cost 10.01", call("priced", Json(), Json(), 10.01), "blocked", "cost_estimate $10.01 exceeds max_cost $10.00"},
      {"free at zero", call("free", Json(), Json(), 0.0), "auto_approved", "tool call within all governance constraints"},
      {"clearance above", call("secret", Json(), meta({{"caller_clearance", Json("top_secret")}})), "auto_approved",
       "tool call within all governance constraints"},
      {"clearance equal", call("secret", Json(), meta({{"caller_clearance", Json("secret")}})), "auto_approved",
       "tool call within all governance constraints"},
      {"clearance below", call("secret", Json(), meta({{"caller_clearance", Json("confidential")}})), "blocked",
       "caller clearance 'confidential' is below required 'secret'"},
      {"clearance case", call("secret", Json(), meta({{"caller_clearance", Json("Secret")}})), "blocked",
       "metadata.caller_clearance is not a recognized level — fail-closed (Layer 2)"},
      {"clearance absent", call("secret"), "blocked", "metadata.caller_clearance not supplied — fail-closed (Layer 2)"},
      {"clearance number", call("secret", Json(), meta({{"caller_clearance", Json(3)}})), "blocked",
       "metadata.caller_clearance not supplied — fail-closed (Layer 2)"},
      {"policy level unknown", call("odd", Json(), meta({{"caller_clearance", Json("secret")}})), "blocked",
       "policy clearance_required is not a recognized level — fail-closed (Layer 2)"},
  };
  for (const auto& c : cases) {
    const GovernanceDecision d = enforcer.check_tool_call(c.context);
    EXPECT_EQ(d.level, c.level) << c.name;
    EXPECT_EQ(d.reason, c.reason) << c.name;
    // The decision takes its time from the call and not from the clock.
    EXPECT_EQ(d.timestamp, c.context.timestamp) << c.name;
    // Any call that found a policy gets a snapshot, blocked ones included. The string_view makes
    // this compare text; two char pointers would compare addresses.
    EXPECT_EQ(d.policy_snapshot.has_value(), std::string_view(c.name) != "unregistered under deny") << c.name;
  }
  // One entry is recorded per check, whatever the verdict.
  EXPECT_EQ(enforcer.audit_entries().size(), cases.size());
}

TEST(McpGovernanceEnforcer, DefaultAllowLeavesToolsUngoverned) {
  McpGovernanceConfig config;
  config.default_policy = McpDefaultPolicy::Allow;
  McpGovernanceEnforcer enforcer(config);
  // The NaN cost would block a governed tool. It passes here because an unlisted tool is approved
  // without reaching the cost rule.
  const GovernanceDecision d = enforcer.check_tool_call(call("any", Json(), Json(), std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(d.level, "auto_approved");
  EXPECT_EQ(d.reason, "tool is not registered — default-allow policy (un-governed)");
  EXPECT_EQ(d.metadata.dump(), R"({"policy_coverage":"not_configured"})");
  EXPECT_TRUE(d.coverage_not_configured);
  // The key stays in the JSON with a null value when there is no snapshot.
  EXPECT_EQ(d.to_json().find("policy_snapshot")->dump(), "null");
}

TEST(McpGovernanceEnforcer, DefaultAllowGovernsEverySpellingOfAGovernedTool) {
  McpGovernanceConfig config = governed({{.tool_name = "transfer", .max_cost = 10.0}});
  config.default_policy = McpDefaultPolicy::Allow;
  McpGovernanceEnforcer enforcer(config);
  // The spellings vary case, surrounding whitespace, a Cyrillic letter, a zero-width space, a
  // full-width letter and a text-direction mark. If they were treated as merely unlisted,
  // default-allow would let a cost of 500 past the limit of 10.
  for (const char* respelt : {"TRANSFER", "transfer ", "\ttransfer", "transfer\n", "tr\u0430nsfer", "tr\u200bansfer",
                              "\uff54ransfer", "\u202etransfer"}) {
    const GovernanceDecision d = enforcer.check_tool_call(call(respelt, Json(), Json(), 500.0));
    EXPECT_EQ(d.level, "blocked") << respelt;
    EXPECT_EQ(d.reason, "tool is not registered but reads as the governed tool 'transfer' — fail-closed (Layer 1.5)")
        << respelt;
  }
  // One extra visible letter makes a different name, so default-allow applies to it.
  EXPECT_EQ(enforcer.check_tool_call(call("transfers")).level, "auto_approved");
  // The exact name goes through its own policy and is blocked because 500 exceeds 10.
  EXPECT_EQ(enforcer.check_tool_call(call("transfer", Json(), Json(), 500.0)).level, "blocked");
}

TEST(McpGovernanceEnforcer, CallerAndTenantLayersComeFirst) {
  McpGovernanceConfig config = governed({{.tool_name = "tool"}, {.tool_name = "other"}});
  config.caller_allow_list["agent"] = {"tool", "other"};
  config.caller_allow_list["limited"] = {"other"};
  // One grant set holds both tool names and resource URIs.
  config.tenant_grants["acme"] = {"tool", "doc://a"};
  McpGovernanceEnforcer enforcer(config);

  // Replaces the fixed agent id that call() fills in.
  auto as = [](std::string agent, McpActionContext c) {
    c.agent_id = std::move(agent);
    return c;
  };
  const auto tenant = [](Json id) { return meta({{"tenant_id", std::move(id)}}); };
  // This call carries no tenant either, which would also be refused; the reason names the caller
  // layer, so that layer runs first.
  EXPECT_EQ(enforcer.check_tool_call(as("stranger", call("tool"))).reason,
            "caller is not registered in caller_allow_list (Layer 1 — RBAC default-deny)");
  EXPECT_EQ(enforcer.check_tool_call(as("limited", call("tool"))).reason,
            "caller has no grant for this tool (Layer 1 — RBAC default-deny)");
  // A tenant_id that is a number counts as absent, not as an unknown tenant.
  EXPECT_EQ(enforcer.check_tool_call(call("tool", Json(), tenant(Json(7)))).reason,
            "tenant context absent — fail-closed (Layer 1t — tenant isolation)");
  EXPECT_EQ(enforcer.check_tool_call(call("tool", Json(), tenant(Json("globex")))).reason,
            "caller tenant is not recognized (Layer 1t — tenant isolation)");
  // The caller may use "other" but acme may not, so only the tenant layer can refuse this call.
  EXPECT_EQ(enforcer.check_tool_call(call("other", Json(), tenant(Json("acme")))).reason,
            "caller tenant is not authorized for this resource (Layer 1t — tenant isolation)");
  EXPECT_EQ(enforcer.check_tool_call(call("tool", Json(), tenant(Json("acme")))).level, "auto_approved");

  EXPECT_TRUE(enforcer.has_tenant_grants());
  // For resources the tenant is passed as an argument instead of being read from metadata.
  EXPECT_EQ(enforcer.check_resource_access("doc://a", "agent", std::string("acme")).reason,
            "resource access within tenant scope");
  const GovernanceDecision refused = enforcer.check_resource_access("doc://b", "agent", std::nullopt);
  EXPECT_EQ(refused.level, "blocked");
  EXPECT_EQ(refused.reason, "tenant context absent — fail-closed (Layer 1t — tenant isolation)");
  const auto entries = enforcer.audit_entries();
  // Refused resource access goes to the same audit log, with the URI in the tool_name field.
  EXPECT_EQ(entries.back().tool_name, "doc://b");
  EXPECT_TRUE(entries.back().metadata.is_null());
  EXPECT_FALSE(entries.back().cost_estimate.has_value());

  // Without tenant grants, a resource is approved even for an empty agent and no tenant, and the
  // decision is marked as not covered by policy.
  McpGovernanceEnforcer open{McpGovernanceConfig{}};
  const GovernanceDecision unscoped = open.check_resource_access("doc://x", "", std::nullopt);
  EXPECT_EQ(unscoped.level, "auto_approved");
  EXPECT_EQ(unscoped.metadata.dump(), R"({"policy_coverage":"not_configured"})");
}

TEST(McpGovernanceEnforcer, ApprovalHoldsWhatWouldRun) {
  testing::DiagCapture capture;
  McpGovernanceEnforcer enforcer(governed({{.tool_name = "t", .max_cost = 10.0, .rate_limit = 1, .requires_approval = true}}));
  // A cost of 9 is above 80 percent of 10, so the call is flagged before the approval layer turns
  // that into "held" and quotes the earlier verdict.
  const GovernanceDecision held = enforcer.check_tool_call(call("t", Json(), Json(), 9.0));
  EXPECT_EQ(held.level, "held");
  EXPECT_EQ(held.reason,
            "tool 't' requires human approval before it may run (Layer 6 — held); the prior verdict was 'flagged'");
  // With no review queue set, the call is still held and one event reports that nobody will
  // receive it.
  EXPECT_EQ(capture.with_message("mcp.governance.held_with_no_review_queue").size(), 1U);
  // The held call was counted: the next one is rate-limited, and stays blocked.
  const GovernanceDecision limited = enforcer.check_tool_call(call("t", Json(), Json(), 1.0, 1));
  // A cost of 1 raises no objection, so the limit of one call per window is what blocks. A blocked
  // verdict is not turned into a held one.
  EXPECT_EQ(limited.level, "blocked");
  EXPECT_EQ(limited.reason, "rate limit exceeded: 1 invocations within 60s window for tool 't' (Layer 5)");
  EXPECT_TRUE(limited.policy_snapshot.has_value());

  struct Queue final : ReviewQueue {
    void submit(const GovernanceDecision& d, const McpActionContext&) override { held.push_back(d.tool_name); }
    std::vector<std::string> held;
  };
  auto queue = std::make_shared<Queue>();
  McpGovernanceEnforcer reviewed(governed({{.tool_name = "t", .requires_approval = true}}));
  // Set before the check, since the held call is handed over during check_tool_call: the queue is
  // read right afterwards without waiting.
  reviewed.set_review_queue(queue);
  EXPECT_EQ(reviewed.check_tool_call(call("t")).reason,
            "tool 't' requires human approval before it may run (Layer 6 — held); the prior verdict was 'auto_approved'");
  EXPECT_EQ(queue->held, std::vector<std::string>{"t"});
}

TEST(McpGovernanceEnforcer, InvalidConfigurationIsAPrecondition) {
  McpGovernanceConfig config;
  config.max_audit_entries = 0;
  // The exception is caught by hand so that its whole message can be compared.
  try {
    McpGovernanceEnforcer enforcer(config);
    FAIL() << "an invalid configuration was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()),
              "McpGovernanceConfig is invalid — fix the config before constructing the enforcer: "
              "max_audit_entries must be >= 1");
  }
}

// ---- rate limiter

GovernanceDecision approved_for(const McpActionContext& c) {
  // Plays the verdict of the layers before the limiter, so any change of level comes from the
  // limiter itself.
  return {.level = "auto_approved", .tool_name = c.tool_name, .agent_id = c.agent_id, .reason = "ok",
          .timestamp = c.timestamp};
}

// An empty limit means that the policy sets none; a limit in the call's metadata can still apply.
std::string admitted(GovernanceRateLimiter& limiter, const McpActionContext& c, std::optional<std::uint32_t> limit) {
  return limiter.admit(approved_for(c), c, limit).level;
}

TEST(GovernanceRateLimiter, SlidingWindowPerTenantCallerAndTool) {
  GovernanceRateLimiter limiter;
  EXPECT_EQ(admitted(limiter, call("t", Json(), Json(), std::nullopt, 0), 2), "auto_approved");
  EXPECT_EQ(admitted(limiter, call("t", Json(), Json(), std::nullopt, 1), 2), "auto_approved");
  const auto third = call("t", Json(), Json(), std::nullopt, 2);
  // Called directly because the reason is needed too. The refused call is not counted: if it were,
  // the calls at 1 s and 2 s would fill the window and the one at 60 s below would be blocked.
  const GovernanceDecision refused = limiter.admit(approved_for(third), third, 2);
  EXPECT_EQ(refused.level, "blocked");
  EXPECT_EQ(refused.reason, "rate limit exceeded: 2 invocations within 60s window for tool 't' (Layer 5)");
  // The 0 s call sits on the cutoff and no longer counts.
  EXPECT_EQ(admitted(limiter, call("t", Json(), Json(), std::nullopt, 60), 2), "auto_approved");
  // The calls at 1 s and 60 s now fill the window of two.
  EXPECT_EQ(admitted(limiter, call("t", Json(), Json(), std::nullopt, 60), 2), "blocked");

  // Another tenant has its own window; no tenant and a non-text tenant share the empty one.
  EXPECT_EQ(admitted(limiter, call("t", Json(), meta({{"tenant_id", Json("acme")}}), std::nullopt, 60), 2),
            "auto_approved");
  EXPECT_EQ(admitted(limiter, call("t", Json(), meta({{"tenant_id", Json(1)}}), std::nullopt, 60), 2), "blocked");
  // No limit at all touches nothing.
  EXPECT_EQ(admitted(limiter, call("free"), std::nullopt), "auto_approved");
  // The two keys are the empty tenant and acme, both for the same caller and tool.
  EXPECT_EQ(limiter.key_count(), 2U);
}

TEST(GovernanceRateLimiter, EnvelopeOnlyTightens) {
  // Builds metadata holding the limit that a call brings along, to be weighed against the policy's
  // own.
  auto envelope = [](Json max_count, Json window) {
    return meta({{"rate_limit", Json(JsonObject{{"max_count", std::move(max_count)}, {"window_seconds", std::move(window)}})}});
  };
  struct Case {
    const char* name;
    Json metadata;
    std::optional<std::uint32_t> policy;
    std::size_t admitted;  // of 12 calls one second apart
  };
  // The policy allows 10 calls per 60 s. An envelope of 1 per 3600 s is a lower rate and wins; 100
  // per 60 s is higher and loses. An envelope that cannot be used is dropped as a whole: 2^62
  // seconds would overflow a 64-bit count of nanoseconds, and its max_count of 1 goes with it, so
  // 10 calls pass. A max_count of 5.0 is dropped for being a float, although its value is whole.
  const std::vector<Case> cases = {
      {"lower envelope rate wins", envelope(Json(1), Json(3600)), 10, 1},
      {"higher envelope rate loses", envelope(Json(100), Json(60)), 10, 10},
      {"envelope alone", envelope(Json(3), Json(60)), std::nullopt, 3},
      {"zero ignored", envelope(Json(0), Json(60)), 10, 10},
      {"float ignored", envelope(Json(5.0), Json(60)), 10, 10},
      {"negative ignored", envelope(Json(-1), Json(60)), 10, 10},
      {"unrepresentable window ignored", envelope(Json(1), Json(std::uint64_t(1) << 62)), 10, 10},
  };
  for (const auto& c : cases) {
    // Each case needs a new limiter, because all of them use the same tenant, caller and tool. The
    // 12 calls span 11 seconds, so none leaves the window and the number passed equals the limit
    // in force.
    GovernanceRateLimiter limiter;
    std::size_t passed = 0;
    for (int i = 0; i < 12; ++i)
      passed += admitted(limiter, call("t", Json(), c.metadata, std::nullopt, i), c.policy) == "auto_approved";
    EXPECT_EQ(passed, c.admitted) << c.name;
  }
}

TEST(GovernanceRateLimiter, SweepDropsEmptiedKeysOnlyAboveTheThreshold) {
  GovernanceRateLimiter limiter;
  for (int i = 0; i < 1100; ++i) {
    auto c = call("t", Json(), Json(), std::nullopt, 0);
    // A different agent for each call gives each its own key.
    c.agent_id = "agent-" + std::to_string(i);
    admitted(limiter, c, 5);
  }
  // Every window still holds its single call, so there is nothing a sweep could drop yet.
  EXPECT_EQ(limiter.key_count(), 1100U);
  // An hour later the old windows are empty; the next sweep (at most 256 calls away) drops them.
  for (int i = 0; i < 256; ++i) admitted(limiter, call("t", Json(), Json(), std::nullopt, 3600), 1000);
  // The key left is that of "agent", which made the later calls. Their limit of 1000 lets all 256
  // be admitted.
  EXPECT_EQ(limiter.key_count(), 1U);
}

// ---- audit log

TEST(GovernanceAuditLog, KeepsTheMostRecentEntries) {
  // A capacity of 1 is the smallest that a valid configuration allows; the capacity of 3 shows the
  // order of what is kept.
  GovernanceAuditLog one(1);
  GovernanceAuditLog three(3);
  for (int i = 1; i <= 5; ++i) {
    McpAuditEntry entry{.tool_name = std::to_string(i)};
    one.record(entry);
    three.record(entry);
  }
  ASSERT_EQ(one.entries().size(), 1U);
  EXPECT_EQ(one.entries()[0].tool_name, "5");
  std::vector<std::string> kept;
  for (const auto& entry : three.entries()) kept.push_back(entry.tool_name);
  // After five records the two oldest are gone, and the rest come back oldest first.
  EXPECT_EQ(kept, (std::vector<std::string>{"3", "4", "5"}));
}

TEST(GovernanceAuditLog, EntryCarriesArgumentKeysAndMetadata) {
  McpGovernanceEnforcer enforcer(governed({{.tool_name = "t"}}));
  // The keys are given as b, a and logged as a, b. The entry holds argument names only, not their
  // values.
  auto c = call("t", args_with({"b", "a"}), meta({{"tenant_id", Json("acme")}}), 1.5);
  c.timestamp = core::UtcTime::from(core::UtcNanos(std::chrono::milliseconds(1'500)));
  enforcer.check_tool_call(c);
  const auto entries = enforcer.audit_entries();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].to_json().dump(),
            R"({"agent_id":"agent","cost_estimate":1.5,"decision":"auto_approved","metadata":{"args_keys":["a","b"],)"
            R"("tenant_id":"acme"},"reason":"tool call within all governance constraints",)"
            R"("timestamp":"1970-01-01T00:00:01.500Z","tool_name":"t"})");
  // A metadata key named args_keys replaces the computed one.
  c.metadata = meta({{"args_keys", Json("mine")}});
  // The arguments are unchanged, yet the list of their keys is gone: metadata supplied by the call
  // wins over the computed field.
  EXPECT_EQ(audit_metadata(c).dump(), R"({"args_keys":"mine"})");

  McpGovernanceConfig quiet = governed({{.tool_name = "t"}});
  // The check itself still runs with auditing off; it just leaves no entry.
  quiet.audit_enabled = false;
  McpGovernanceEnforcer unaudited(quiet);
  unaudited.check_tool_call(c);
  EXPECT_TRUE(unaudited.audit_entries().empty());
}

}  // namespace
}  // namespace verided::mcp
