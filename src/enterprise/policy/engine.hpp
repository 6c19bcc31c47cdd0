// The policy engine: policies stored under their ids with every earlier version kept for
// rollback, evaluated one by one or all together. A decision is allow, deny with a reason,
// or no decision when nothing was evaluated (callers treat it as a denial). Evaluation never
// fails; a mutation that fails leaves the engine as it was. No lock of its own: mutations
// need exclusive access, which the owner grants; look-ups and evaluations only read.
// Policies are kept in the order they were first added.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "enterprise/enterprise_error.hpp"
#include "enterprise/policy/policy.hpp"

namespace verided::enterprise::policy {

struct NoDecisionReason {
  enum class Kind : std::uint8_t { NoPoliciesConfigured, PolicyNotFound, PolicyHasNoRules };
  Kind kind = Kind::NoPoliciesConfigured;
  std::string policy_id;  // PolicyNotFound, PolicyHasNoRules

  // "no policies configured", "policy not found: {}", "policy has no rules, so it evaluated nothing: {}".
  std::string text() const;
  // "no_policies_configured", "policy_not_found", "policy_has_no_rules".
  std::string_view code() const;
};

struct PolicyDecision {
  enum class Kind : std::uint8_t { Allow, Deny, NoDecision };
  Kind kind = Kind::Allow;
  std::string reason;              // Deny
  NoDecisionReason no_decision;    // NoDecision

  static PolicyDecision allow() { return {}; }
  static PolicyDecision deny(std::string reason) { return {Kind::Deny, std::move(reason), {}}; }
  static PolicyDecision none(NoDecisionReason why) { return {Kind::NoDecision, {}, std::move(why)}; }
  bool is_allowed() const { return kind == Kind::Allow; }
  // Allow, Deny("..."), NoDecision(PolicyNotFound("p")) and the like.
  std::string debug() const;
};

class PolicyEngine {
 public:
  Result<void, EnterpriseError> add_policy(Policy policy);
  Result<void, EnterpriseError> remove_policy(std::string_view id);
  const Policy* get_policy(std::string_view id) const;
  std::vector<const Policy*> list_policies() const;
  // Archives the current version and stores the new one under `id` (its own id is kept as given).
  Result<void, EnterpriseError> reload_policy(std::string_view id, Policy policy);
  // Swaps the oldest archived copy of `version` with the current policy.
  Result<void, EnterpriseError> rollback_policy(std::string_view id, std::string_view version);
  // The archived versions, oldest first; the current one is not among them.
  std::vector<const Policy*> policy_versions(std::string_view id) const;
  Result<void, EnterpriseError> load_from_json(std::string_view text);

  PolicyDecision evaluate(std::string_view policy_id, const EvaluationContext& context) const;
  PolicyDecision evaluate_all(const EvaluationContext& context) const;
  std::size_t policy_count() const { return policies_.size(); }

 private:
  Policy* find(std::string_view id);
  const Policy* find(std::string_view id) const;

  std::vector<Policy> policies_;  // current versions, in the order first added
  std::unordered_map<std::string, std::size_t> index_;
  std::unordered_map<std::string, std::vector<Policy>> history_;
};

// One policy's decision against the request: every rule runs, then the combination decides.
PolicyDecision evaluate_policy(const Policy& policy, const EvaluationContext& context);

}  // namespace verided::enterprise::policy
