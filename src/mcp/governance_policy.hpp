// The records that configure, feed and answer the MCP governance enforcer: one tool's
// policy, the enforcer configuration with its default policy, the action context of one
// call, the decision, and the clearance levels. Plain values with their validation and
// JSON forms; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"

namespace verided::mcp {

// "public" 0, "restricted" 1, "confidential" 2, "secret" 3, "top_secret" 4; anything else
// (a different case included) is not a level.
std::optional<int> clearance_rank(std::string_view name);

// The clearance level a word reads as when a policy is made, as the words of settings are
// read ("CONFIDENTIAL", "Top Secret" and "top-secret" read as "confidential" and
// "top_secret"), in the level's own spelling; a refusal naming the word and the known levels
// when it reads as none, so that a policy never holds a word that refuses every call.
Result<std::string, std::string> read_clearance_level(std::string_view word);

struct McpToolPolicy {
  std::string tool_name;
  std::set<std::string, std::less<>> allowed_args;  // when non-empty, the only argument names a call may use
  std::set<std::string, std::less<>> denied_args;
  std::optional<double> max_cost;
  std::optional<std::string> clearance_required;
  std::optional<std::uint32_t> rate_limit;  // calls per 60-second window
  std::string description;
  bool requires_approval = false;

  // The first failure in the order: empty name, non-finite max_cost, negative max_cost,
  // rate_limit 0.
  Result<void, std::string> validate() const;
  // Keys only where they carry something: tool_name always, sets when non-empty, options
  // when present, description when non-empty, requires_approval when true.
  core::json::Json to_json() const;
  // The seven keys of a decision's snapshot, always present (null where absent).
  core::json::Json snapshot() const;
  // tool_name required; the rest may be absent or null; unknown keys are skipped.
  // Reading does not validate.
  static Result<McpToolPolicy, std::string> from_json(const core::json::Json& value);
  // The text form: a key given twice is refused as well.
  static Result<McpToolPolicy, std::string> from_json_text(std::string_view text);
  // The same reading for a policy a caller writes (a dict handed in): a member that names
  // no key is refused with the reader's "unknown field" text listing the keys, since a
  // misspelt rule ("denied_arg") would otherwise bind nothing. Stored records keep from_json.
  static Result<McpToolPolicy, std::string> from_written_json(const core::json::Json& value);

  friend bool operator==(const McpToolPolicy&, const McpToolPolicy&) = default;
};

enum class McpDefaultPolicy : std::uint8_t { Deny, Allow };
// "DENY" and "ALLOW".
std::optional<McpDefaultPolicy> parse_default_policy(std::string_view text);

struct McpGovernanceConfig {
  McpDefaultPolicy default_policy = McpDefaultPolicy::Deny;
  std::map<std::string, McpToolPolicy, std::less<>> tool_policies;
  bool audit_enabled = true;
  std::size_t max_audit_entries = 10000;
  // When non-empty: the callers that may call tools at all, and what each may call.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> caller_allow_list;
  // When non-empty: the tenants that may act, and the tools or resources each may reach.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> tenant_grants;

  // max_audit_entries at least 1, then each policy under its own name and valid, in key
  // order; the first failure wins.
  Result<void, std::string> validate() const;
};

// One tool call to be judged. `metadata` holds facts the enforcer takes as trusted
// ("tenant_id", "caller_clearance", "rate_limit"); server code fills them. `timestamp`
// drives the rate window, so only server code sets it, from its own clock.
struct McpActionContext {
  // Whom the rate windows count a call under.
  struct RateSubject {
    std::string tenant;
    std::string caller;
    // The authenticated principal and the tenant its credential carries.
    static RateSubject verified(std::string subject, std::optional<std::string> tenant) {
      return {std::move(tenant).value_or(std::string()), std::move(subject)};
    }
    // Every caller that only claims its name shares one window: a claimed name costs
    // nothing to change, so a window per claimed name would never fill. No verified
    // subject is blank, so this key is never a verified caller's.
    static RateSubject unverified() { return {}; }
  };

  std::string tool_name;
  core::json::Json args;
  std::string agent_id;
  core::UtcTime timestamp;
  std::optional<double> cost_estimate;
  core::json::Json metadata;
  // Set by server code that knows how the caller was established. Unset: the metadata
  // tenant and agent_id, for code that vouches for both itself.
  std::optional<RateSubject> rate_subject;

  // With a value: a metadata that is not an object becomes {}, then "tenant_id" is set.
  // Without: "tenant_id" is removed from an object metadata; any other stays as it is.
  void set_tenant_id(std::optional<std::string> tenant);
  // The same with "caller_clearance".
  void set_caller_clearance(std::optional<std::string> clearance);

  // tool_name required; timestamp an RFC 3339 text, the current time when absent; unknown
  // keys skipped.
  static Result<McpActionContext, std::string> from_json(const core::json::Json& value);
};

struct GovernanceDecision {
  std::string level;  // "auto_approved", "flagged", "held" or "blocked"
  std::string tool_name;
  std::string agent_id;
  std::string reason;
  core::json::Json metadata;
  std::optional<core::json::Json> policy_snapshot;
  core::UtcTime timestamp;
  bool coverage_not_configured = false;

  bool allowed() const;
  // level, tool_name, agent_id, reason, allowed, timestamp ("+00:00"), policy_snapshot
  // (null when absent), metadata.
  core::json::Json to_json() const;
};

// True exactly for "flagged" and "auto_approved" (case-sensitive).
bool decision_permits_dispatch(std::string_view level);

// The current UTC time from the server's own clock, with nanoseconds.
core::UtcTime governance_now();

}  // namespace verided::mcp
