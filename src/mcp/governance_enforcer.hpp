// McpGovernanceEnforcer: judges one MCP tool call against a governance configuration
// through a fixed ladder of layers (caller allow list, tenant isolation, registration,
// cost sanity, argument names, clearance, spending limit, rate limit, approval) into an
// "auto_approved", "flagged", "held" or "blocked" decision. The first layer that refuses
// decides and names itself in the reason; inputs that cannot be evaluated refuse the call
// (fail-closed). Every decision is audited when auditing is on.
//
// Built once from a validated configuration and shared by the request tasks; the
// configuration never changes. Its mutable state lives in the rate limiter and the audit
// log, each behind its own lock. Never fails: every refusal is a decision.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/governance_ledger.hpp"
#include "mcp/governance_policy.hpp"

namespace verided::mcp {

// Receives held decisions for human review; its result is ignored.
class ReviewQueue {
 public:
  virtual ~ReviewQueue() = default;
  virtual void submit(const GovernanceDecision& decision, const McpActionContext& context) = 0;
};

class McpGovernanceEnforcer {
 public:
  inline static constexpr std::string_view kInvalidConfig =
      "McpGovernanceConfig is invalid — fix the config before constructing the enforcer";

  // A default-deny enforcer with auditing on and no policies.
  McpGovernanceEnforcer();
  // The configuration must be valid (callers validate first): an invalid one throws
  // std::invalid_argument with kInvalidConfig followed by the validation message.
  explicit McpGovernanceEnforcer(McpGovernanceConfig config);
  virtual ~McpGovernanceEnforcer() = default;

  virtual GovernanceDecision check_tool_call(const McpActionContext& context);
  // The tenant layer alone, for resource reads; stamped with the current system time.
  virtual GovernanceDecision check_resource_access(std::string_view resource, std::string_view caller,
                                                   const std::optional<std::string>& tenant);

  // Tenant scoping is on exactly when at least one tenant grant is configured.
  virtual bool has_tenant_grants() const { return !config_.tenant_grants.empty(); }
  virtual bool tenant_isolation() const { return has_tenant_grants(); }

  std::vector<McpAuditEntry> audit_entries() const { return audit_->entries(); }
  std::size_t audit_len() const { return audit_->size(); }
  const McpGovernanceConfig& config() const { return config_; }
  // Attach before the enforcer is shared.
  void set_review_queue(std::shared_ptr<ReviewQueue> queue) { review_queue_ = std::move(queue); }

 private:
  GovernanceDecision run_ladder(const McpActionContext& context);
  void complete(const GovernanceDecision& decision, const McpActionContext& context);

  McpGovernanceConfig config_;
  std::shared_ptr<GovernanceRateLimiter> rate_limiter_;
  std::shared_ptr<GovernanceAuditLog> audit_;
  std::shared_ptr<ReviewQueue> review_queue_;
};

}  // namespace verided::mcp
