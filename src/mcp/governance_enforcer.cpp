/*
 * Turns one tool call or resource read into a governance decision and puts that decision in the
 * audit log. check_tool_call runs a ladder of free functions that each return a refusal reason or
 * nothing, so the first reason ends the walk. A call that meets no refusal gets a spending
 * verdict, then passes the rate limiter, then may be held for approval. The limiter changes shared
 * state, so it comes after the checks that only read. complete() then hands held decisions to the
 * review queue and records the outcome. check_resource_access applies the tenant check alone.
 */
#include "mcp/governance_enforcer.hpp"

#include <cmath>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "core/control_chars.hpp"
#include "core/limit_number.hpp"
#include "core/name_matching.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

namespace {

constexpr std::string_view kEnforcerTarget = "verided_mcp::governance::enforcer";

// Takes and returns the configuration by value so that it can run inside the constructor's
// initializer list. A bad configuration thus throws before the rate limiter and the audit log are
// built from it.
McpGovernanceConfig validated(McpGovernanceConfig config) {
  if (auto valid = config.validate(); !valid)
    throw std::invalid_argument(fmt::format("{}: {}", McpGovernanceEnforcer::kInvalidConfig, valid.error()));
  return config;
}

// Tells an approval given because no rule was configured from one given because the rules were
// met.
Json coverage_not_configured_metadata() { return Json(JsonObject{{"policy_coverage", Json("not_configured")}}); }

// The decision skeleton of one call: its names and the context's time.
GovernanceDecision decision_for(const McpActionContext& context, std::string level, std::string reason,
                                std::optional<Json> snapshot = std::nullopt) {
  GovernanceDecision decision;
  decision.level = std::move(level);
  decision.tool_name = context.tool_name;
  decision.agent_id = context.agent_id;
  decision.reason = std::move(reason);
  decision.policy_snapshot = std::move(snapshot);
  // The context's stamp and not the clock, so the decision, its audit entry and the rate window
  // all refer to one instant.
  decision.timestamp = context.timestamp;
  return decision;
}

// The result points into `metadata` and must not outlive it. A missing key, a value that is not a
// text and metadata that is not an object all give null, so callers handle one case.
const std::string* metadata_text(const Json& metadata, std::string_view key) {
  const Json* value = metadata.is_object() ? metadata.find(key) : nullptr;
  return value != nullptr ? value->if_string() : nullptr;
}

// The call's tenant: metadata "tenant_id" trimmed of white space; empty or not a text counts
// as no tenant.
std::optional<std::string> metadata_tenant(const Json& metadata) {
  const std::string* tenant = metadata_text(metadata, "tenant_id");
  if (tenant == nullptr) return std::nullopt;
  // " acme " and "acme" must meet the same grant. The view still points into the metadata, hence
  // the copy on return.
  std::string_view trimmed = core::utf8::trim_white_space(*tenant);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

using GrantTable = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// An empty table switches tenant isolation off. With grants {"acme": {"search"}}, no tenant is
// refused as absent, "other" as not recognized, "acme" asking for "delete" as not authorized, and
// "acme" asking for "search" passes. `name` is a tool name or a resource name, so one grant set
// serves both kinds of check.
std::optional<std::string> tenant_refusal(const GrantTable& grants, const std::string* tenant, std::string_view name) {
  if (grants.empty()) return std::nullopt;
  if (tenant == nullptr) return "tenant context absent — fail-closed (Layer 1t — tenant isolation)";
  auto it = grants.find(*tenant);
  if (it == grants.end()) return "caller tenant is not recognized (Layer 1t — tenant isolation)";
  if (!it->second.contains(name)) return "caller tenant is not authorized for this resource (Layer 1t — tenant isolation)";
  return std::nullopt;
}

// Same shape as the tenant check, but keyed by agent_id. An empty table means no allow list, while
// an agent listed with an empty set may call nothing.
std::optional<std::string> caller_refusal(const GrantTable& allow_list, const McpActionContext& context) {
  if (allow_list.empty()) return std::nullopt;
  auto it = allow_list.find(context.agent_id);
  if (it == allow_list.end()) return "caller is not registered in caller_allow_list (Layer 1 — RBAC default-deny)";
  if (!it->second.contains(context.tool_name)) return "caller has no grant for this tool (Layer 1 — RBAC default-deny)";
  return std::nullopt;
}

// Under default-allow an unregistered tool runs un-governed; a spelling of a governed tool
// ("Transfer", "transfer ", "tr\u0430nsfer") must not, or respelling a name would shed its policy.
std::optional<std::string> governed_look_alike(const std::map<std::string, McpToolPolicy, std::less<>>& policies,
                                               std::string_view tool) {
  // Reached only after the exact lookup has failed, so a hit is another spelling and not the
  // governed name itself.
  const auto* governed = core::name_matching::first_read_alike(
      policies, tool, [](const auto& entry) -> std::string_view { return entry.first; });
  if (governed == nullptr) return std::nullopt;
  return fmt::format("tool is not registered but reads as the governed tool '{}' — fail-closed (Layer 1.5)",
                     governed->first);
}

// Must run before spending_verdict: every comparison with NaN is false, so a NaN cost would pass
// both limit tests there and be approved. It applies even when the policy sets no max_cost; an
// absent estimate passes.
std::optional<std::string> cost_sanity_refusal(const std::optional<double>& cost) {
  if (!cost) return std::nullopt;
  const auto fault = core::limit_number::measure_fault(*cost);
  if (!fault) return std::nullopt;
  // Negative zero counts as negative: no honest estimate carries that sign.
  if (*fault == core::limit_number::Fault::Negative) return "cost_estimate is negative — fail-closed (Layer 3)";
  return "cost_estimate is not finite — fail-closed (Layer 3)";
}

// Sorts the offending names into three lists and reports only the first list that is not empty:
// control characters, then denied, then outside. With "password" denied and only "amount" allowed,
// the names "Password" and "note" give denied = Password and outside = Password, note; the reason
// names just "Password" as denied.
std::optional<std::string> argument_refusal(const McpToolPolicy& policy, const Json& args) {
  std::vector<std::string> controlled;
  std::vector<std::string> denied;
  std::vector<std::string> outside;
  if (const auto* object = args.if_object()) {
    for (const auto& member : *object) {
      // The denied names are compared without controls: an escape sequence inside a name
      // ("pass\x1b[0mword") would leave residue that no denied name meets.
      if (core::utf8::name_holds_control(member.first)) controlled.push_back(member.first);
      // Any spelling a reader takes for a denied name is denied ("Password", "password\u200b");
      // the allowed set stays exact.
      if (core::name_matching::first_read_alike(policy.denied_args, member.first,
                                                [](const std::string& n) -> std::string_view { return n; }))
        denied.push_back(member.first);
      // An empty allowed set means no restriction, not that nothing is allowed.
      if (!policy.allowed_args.empty() && !policy.allowed_args.contains(member.first)) outside.push_back(member.first);
    }
  }
  // The object's keys come in ascending byte order, so the lists are sorted.
  if (!controlled.empty())
    return fmt::format("arguments {} contain a control character — fail-closed",
                       core::text_forms::string_list_debug(controlled));
  if (!denied.empty())
    return fmt::format("arguments {} are denied by tool policy", core::text_forms::string_list_debug(denied));
  if (!outside.empty())
    return fmt::format("arguments {} are not in the allowed-args set", core::text_forms::string_list_debug(outside));
  return std::nullopt;
}

// Compares positions in the clearance table, where "confidential" is 2, "secret" is 3 and
// "top_secret" is 4. If "secret" is required, "confidential" is refused since 2 < 3, and
// "top_secret" passes. Words are matched exactly, so "Secret" is refused as not recognized.
std::optional<std::string> clearance_refusal(const McpToolPolicy& policy, const Json& metadata) {
  if (!policy.clearance_required) return std::nullopt;
  // McpToolPolicy::validate() does not look at this word, so a level outside the table is caught
  // here, when the tool is called.
  const auto required = clearance_rank(*policy.clearance_required);
  if (!required) return "policy clearance_required is not a recognized level — fail-closed (Layer 2)";
  const std::string* held = metadata_text(metadata, "caller_clearance");
  if (held == nullptr) return "metadata.caller_clearance not supplied — fail-closed (Layer 2)";
  const auto rank = clearance_rank(*held);
  if (!rank) return "metadata.caller_clearance is not a recognized level — fail-closed (Layer 2)";
  if (*rank < *required)
    return fmt::format("caller clearance '{}' is below required '{}'", *held, *policy.clearance_required);
  return std::nullopt;
}

// Layer 3: the spending limit, or the plain approval when it does not apply.
GovernanceDecision spending_verdict(const McpToolPolicy& policy, const McpActionContext& context, const Json& snapshot) {
  if (context.cost_estimate && policy.max_cost) {
    const double cost = *context.cost_estimate;
    const double limit = *policy.max_cost;
    // No cost exceeds an infinite or NaN limit, so such a limit would switch the check off.
    // Configuration validation refuses these values too; the test here keeps the verdict
    // independent of it.
    if (!std::isfinite(limit))
      return decision_for(context, "blocked", "policy max_cost is non-finite — fail-closed (Layer 3)", snapshot);
    // The limit itself is still affordable. With a limit of 10, a cost of 10.01 is blocked, 10 and
    // 8.5 are flagged, and 8 is approved because 8 > 0.8 * 10 is false.
    if (cost > limit)
      return decision_for(context, "blocked", fmt::format("cost_estimate ${:.2f} exceeds max_cost ${:.2f}", cost, limit),
                          snapshot);
    // A limit of 0 lets only a cost of 0 through, and that is approved without a flag.
    if (limit > 0 && cost > 0.8 * limit)
      return decision_for(context, "flagged",
                          fmt::format("cost_estimate ${:.2f} is within 20% of max_cost ${:.2f}", cost, limit), snapshot);
  }
  return decision_for(context, "auto_approved", "tool call within all governance constraints", snapshot);
}

}  // namespace

McpGovernanceEnforcer::McpGovernanceEnforcer() : McpGovernanceEnforcer(McpGovernanceConfig{}) {}

// Members are initialized in declaration order, so config_ must stay declared before audit_, whose
// capacity is read from it. The parameter has been moved from by then and must not be read.
McpGovernanceEnforcer::McpGovernanceEnforcer(McpGovernanceConfig config)
    : config_(validated(std::move(config))),
      rate_limiter_(std::make_shared<GovernanceRateLimiter>()),
      audit_(std::make_shared<GovernanceAuditLog>(config_.max_audit_entries)) {}

// Returns at the first refusal. Decisions made before a policy is found carry no snapshot. An
// exception may leave this function, since check_tool_call turns it into a block.
GovernanceDecision McpGovernanceEnforcer::run_ladder(const McpActionContext& context) {
  // As the governance engine refuses such an action: the look-alike comparison reads a name
  // without its controls, so an escape sequence inside it would shed the tool's policy.
  if (core::utf8::name_holds_control(context.tool_name))
    return decision_for(context, "blocked", "tool name contains a control character — fail-closed");
  if (auto refused = caller_refusal(config_.caller_allow_list, context))
    return decision_for(context, "blocked", std::move(*refused));
  const std::optional<std::string> tenant = metadata_tenant(context.metadata);
  if (auto refused = tenant_refusal(config_.tenant_grants, tenant ? &*tenant : nullptr, context.tool_name))
    return decision_for(context, "blocked", std::move(*refused));
  auto found = config_.tool_policies.find(context.tool_name);
  if (found == config_.tool_policies.end()) {
    // Under Deny a respelled governed name is refused like any other unknown name, so the
    // look-alike comparison is needed for Allow only.
    if (config_.default_policy == McpDefaultPolicy::Deny)
      return decision_for(context, "blocked", "tool is not registered — default-deny policy (Layer 1.5)");
    if (auto refused = governed_look_alike(config_.tool_policies, context.tool_name))
      return decision_for(context, "blocked", std::move(*refused));
    // Un-governed: none of the later layers apply, not even the rate limit.
    GovernanceDecision approved =
        decision_for(context, "auto_approved", "tool is not registered — default-allow policy (un-governed)");
    approved.coverage_not_configured = true;
    approved.metadata = coverage_not_configured_metadata();
    return approved;
  }
  const McpToolPolicy& policy = found->second;
  // Taken once and attached to every decision this function returns from here on, so each shows
  // the policy it was judged by.
  const Json snapshot = policy.snapshot();
  if (auto refused = cost_sanity_refusal(context.cost_estimate))
    return decision_for(context, "blocked", std::move(*refused), snapshot);
  if (auto refused = argument_refusal(policy, context.args))
    return decision_for(context, "blocked", std::move(*refused), snapshot);
  if (auto refused = clearance_refusal(policy, context.metadata))
    return decision_for(context, "blocked", std::move(*refused), snapshot);
  GovernanceDecision decision = spending_verdict(policy, context, snapshot);
  // Leaves before the limiter, so a call over its spending limit takes no slot in the rate window.
  if (decision.level == "blocked") return decision;
  // Gives back the same decision, or a blocked one in its place. An admitted call has used its
  // slot even if it is held next.
  decision = rate_limiter_->admit(std::move(decision), context, policy.rate_limit);
  // A call the limiter has just blocked stays blocked: only "flagged" and "auto_approved" can turn
  // into "held".
  if (policy.requires_approval && decision_permits_dispatch(decision.level)) {
    // Built before the level is overwritten, because the reason quotes the earlier verdict.
    decision.reason = fmt::format(
        "tool '{}' requires human approval before it may run (Layer 6 — held); the prior verdict was '{}'",
        context.tool_name, decision.level);
    decision.level = "held";
  }
  return decision;
}

// Runs for refusals as well as approvals, including the block made from an exception.
void McpGovernanceEnforcer::complete(const GovernanceDecision& decision, const McpActionContext& context) {
  if (decision.level == "held") {
    // A missing queue does not release the call: it stays held, and the warning shows that nobody
    // was asked.
    if (review_queue_) review_queue_->submit(decision, context);
    else
      observability::emit(observability::Level::Warn, kEnforcerTarget, "mcp.governance.held_with_no_review_queue",
                          {{"tool", context.tool_name}});
  }
  // Tested after the hand-over, so turning auditing off does not stop reviews.
  if (!config_.audit_enabled) return;
  audit_->record(McpAuditEntry{context.tool_name, context.agent_id, decision.level, decision.reason, decision.timestamp,
                               context.cost_estimate, audit_metadata(context)});
}

GovernanceDecision McpGovernanceEnforcer::check_tool_call(const McpActionContext& context) {
  // Declared outside the try block so that both the ladder's verdict and the one made from an
  // exception reach complete().
  GovernanceDecision decision;
  try {
    decision = run_ladder(context);
  } catch (const std::exception& error) {
    // No layer fails by itself; a lock or an allocation that does still refuses the call.
    decision = decision_for(context, "blocked",
                            fmt::format("internal error during governance check — fail-closed: {}", error.what()));
  }
  complete(decision, context);
  return decision;
}

// The tenant comes as an argument and is compared without trimming, so it must equal the grant key
// exactly.
GovernanceDecision McpGovernanceEnforcer::check_resource_access(std::string_view resource, std::string_view caller,
                                                                const std::optional<std::string>& tenant) {
  GovernanceDecision decision;
  decision.tool_name = std::string(resource);
  decision.agent_id = std::string(caller);
  decision.timestamp = governance_now();
  // With no grants the check below cannot refuse, so a blocked decision always has this flag
  // false.
  decision.coverage_not_configured = config_.tenant_grants.empty();
  if (auto refused = tenant_refusal(config_.tenant_grants, tenant ? &*tenant : nullptr, resource)) {
    decision.level = "blocked";
    decision.reason = std::move(*refused);
  } else {
    decision.level = "auto_approved";
    decision.reason = "resource access within tenant scope";
    if (decision.coverage_not_configured) decision.metadata = coverage_not_configured_metadata();
  }
  if (config_.audit_enabled)
    audit_->record(McpAuditEntry{decision.tool_name, decision.agent_id, decision.level, decision.reason,
                                 decision.timestamp, std::nullopt, Json()});
  return decision;
}

}  // namespace verided::mcp
