/*
 * Stores policies and decides requests against them. A mutation checks everything that can refuse
 * it before it changes any state, then keeps three structures in step: the vector of current
 * policies, the index from id to vector position, and the archived versions per id. Evaluation
 * looks a policy up, or walks all of them in order, and reduces each rule to a truth value that
 * the policy's combination turns into a decision. Diagnostic events report mutations, unknown ids,
 * failed expressions and the policy that stopped a combined evaluation.
 */
#include "enterprise/policy/engine.hpp"

#include <algorithm>

#include "core/text_forms.hpp"
#include "enterprise/policy/expression.hpp"
#include "observability/diag.hpp"

namespace verided::enterprise::policy {

namespace {

namespace obs = observability;
constexpr std::string_view kEngineTarget = "verided_enterprise::policy::engine";

// Only a rule that is exactly "*" is a wildcard; "doc*" is compared literally, and a "*" in the
// request has no special meaning.
bool is_wildcard_or(std::string_view rule, std::string_view request) { return rule == "*" || rule == request; }

bool rbac_passes(const RbacRule& r, const EvaluationContext& ctx) {
  const bool has_role = std::find(ctx.user.roles.begin(), ctx.user.roles.end(), r.role) != ctx.user.roles.end();
  return has_role && is_wildcard_or(r.resource, ctx.resource) && is_wildcard_or(r.action, ctx.action);
}

// The request's action plays no part here. A user without the attribute fails the rule, whatever
// value the rule expects.
bool abac_passes(const AbacRule& r, const EvaluationContext& ctx) {
  if (!is_wildcard_or(r.resource, ctx.resource)) return false;
  const core::Value* actual = ctx.user.attributes.find(r.attribute);
  return actual != nullptr && *actual == r.value;
}

// An expression that cannot be decided does not pass, and its reason is kept for the denial.
abac::Truth custom_truth(const CustomRule& r, const EvaluationContext& ctx) {
  auto answer = evaluate_expression(r.expression, ctx);
  if (answer) return std::move(*answer);
  // A failed evaluation becomes a plain false, so its message reaches this warning but not the
  // denial text. An answer that came back indeterminate was returned above with its reason intact.
  obs::emit(obs::Level::Warn, kEngineTarget, "custom expression evaluation failed, treating as deny",
            {{"expression", r.expression}, {"error", answer.error().message()}});
  return abac::Truth::of(false);
}

abac::Truth rule_truth(const PolicyRule& rule, const EvaluationContext& ctx) {
  if (const auto* r = std::get_if<RbacRule>(&rule)) return abac::Truth::of(rbac_passes(*r, ctx));
  if (const auto* r = std::get_if<AbacRule>(&rule)) return abac::Truth::of(abac_passes(*r, ctx));
  return custom_truth(std::get<CustomRule>(rule), ctx);
}

// Stops at the first custom rule whose expression is invalid. Callers run it before touching any
// state, which is what lets a refused add or reload leave the engine unchanged.
Result<void, EnterpriseError> check_expressions(const Policy& policy) {
  for (const PolicyRule& rule : policy.rules) {
    const auto* custom = std::get_if<CustomRule>(&rule);
    if (custom == nullptr) continue;
    auto valid = validate_expression(custom->expression);
    if (!valid)
      return std::unexpected(EnterpriseError(EnterpriseError::Kind::PolicyExpression,
                                             "policy '" + policy.id + "' has invalid expression: " +
                                                 valid.error().message()));
  }
  return {};
}

EnterpriseError not_found(std::string_view id) { return {EnterpriseError::Kind::PolicyNotFound, std::string(id)}; }

}  // namespace

std::string NoDecisionReason::text() const {
  switch (kind) {
    case Kind::NoPoliciesConfigured: return "no policies configured";
    case Kind::PolicyNotFound: return "policy not found: " + policy_id;
    case Kind::PolicyHasNoRules: return "policy has no rules, so it evaluated nothing: " + policy_id;
  }
  return {};
}

std::string_view NoDecisionReason::code() const {
  switch (kind) {
    case Kind::NoPoliciesConfigured: return "no_policies_configured";
    case Kind::PolicyNotFound: return "policy_not_found";
    case Kind::PolicyHasNoRules: return "policy_has_no_rules";
  }
  return {};
}

std::string PolicyDecision::debug() const {
  switch (kind) {
    case Kind::Allow: return "Allow";
    case Kind::Deny: return "Deny(" + core::text_forms::string_debug(reason) + ")";
    case Kind::NoDecision: break;
  }
  // Reached only for NoDecision, whose reason has a kind of its own to spell out.
  switch (no_decision.kind) {
    case NoDecisionReason::Kind::NoPoliciesConfigured: return "NoDecision(NoPoliciesConfigured)";
    case NoDecisionReason::Kind::PolicyNotFound:
      return "NoDecision(PolicyNotFound(" + core::text_forms::string_debug(no_decision.policy_id) + "))";
    case NoDecisionReason::Kind::PolicyHasNoRules:
      return "NoDecision(PolicyHasNoRules(" + core::text_forms::string_debug(no_decision.policy_id) + "))";
  }
  return {};
}

// Every combination only ever needs more passing rules to allow, so counting a rule that
// could not be decided as not passed is the answer it would give at worst: it never allows,
// and it denies only where it might have. A denial it took part in names it.
PolicyDecision evaluate_policy(const Policy& policy, const EvaluationContext& ctx) {
  // Without this check a policy with no rules would allow under AllMustPass, since no rule would
  // have failed.
  if (policy.rules.empty())
    return PolicyDecision::none({NoDecisionReason::Kind::PolicyHasNoRules, policy.id});
  std::size_t passed = 0;
  std::optional<std::size_t> first_failed;
  std::optional<std::pair<std::size_t, std::string>> first_undecided;
  for (std::size_t i = 0; i < policy.rules.size(); ++i) {
    abac::Truth outcome = rule_truth(policy.rules[i], ctx);
    if (outcome.is_true()) {
      ++passed;
      continue;
    }
    // An undecided rule also counts as failed, so under AllMustPass it denies just as a false one
    // does.
    if (!first_failed) first_failed = i;
    if (outcome.is_indeterminate() && !first_undecided) first_undecided.emplace(i, std::move(outcome.why));
  }
  // Names the first undecided rule even when another rule is the one reported as failed: with rule
  // 0 false and rule 2 undecided, the text says rule 0 failed and then that rule 2 could not be
  // decided.
  const auto deny = [&](std::string reason) {
    if (first_undecided)
      reason += "; rule " + std::to_string(first_undecided->first) + " could not be decided: " + first_undecided->second;
    return PolicyDecision::deny(std::move(reason));
  };
  const std::size_t n = policy.rules.size();
  switch (policy.combination) {
    case PolicyCombination::AllMustPass:
      if (!first_failed) return PolicyDecision::allow();
      return deny("policy '" + policy.id + "' denied: rule " + std::to_string(*first_failed) + " failed (all_must_pass)");
    case PolicyCombination::AnyMustPass:
      if (passed >= 1) return PolicyDecision::allow();
      return deny("policy '" + policy.id + "' denied: no rules passed (any_must_pass)");
    case PolicyCombination::MajorityPass:
      // A strict majority in whole numbers, without rounding: 2 of 4 gives 4 > 4 and denies, 2 of
      // 3 gives 4 > 3 and allows.
      if (2 * passed > n) return PolicyDecision::allow();
      return deny("policy '" + policy.id + "' denied: " + std::to_string(passed) + "/" + std::to_string(n) +
                  " rules passed (majority_pass requires >50%)");
  }
  // Reached only if the combination holds a value outside its enumerators; the fallback is a
  // denial.
  return deny("policy '" + policy.id + "' denied");
}

// The pointer refers into policies_, so adding or removing a policy may invalidate it.
Policy* PolicyEngine::find(std::string_view id) {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &policies_[it->second];
}

const Policy* PolicyEngine::find(std::string_view id) const {
  auto it = index_.find(std::string(id));
  return it == index_.end() ? nullptr : &policies_[it->second];
}

Result<void, EnterpriseError> PolicyEngine::add_policy(Policy policy) {
  if (find(policy.id) != nullptr) return std::unexpected(EnterpriseError(EnterpriseError::Kind::PolicyAlreadyExists, policy.id));
  if (auto ok = check_expressions(policy); !ok) return ok;
  obs::emit(obs::Level::Info, kEngineTarget, "policy added",
            {{"policy_id", policy.id},
             {"version", policy.version},
             {"name", policy.name},
             {"rule_count", std::to_string(policy.rules.size())}});
  // The size before the push is the position the new policy will take, so the index entry has to
  // be made first.
  index_.emplace(policy.id, policies_.size());
  policies_.push_back(std::move(policy));
  return {};
}

Result<void, EnterpriseError> PolicyEngine::remove_policy(std::string_view id) {
  auto it = index_.find(std::string(id));
  if (it == index_.end()) return std::unexpected(not_found(id));
  const std::size_t at = it->second;
  index_.erase(it);
  policies_.erase(policies_.begin() + static_cast<std::ptrdiff_t>(at));
  // Erasing moved every later policy down one place, so their index entries must follow: with a,
  // b, c at 0, 1, 2, removing b leaves a at 0 and turns c's 2 into 1.
  for (auto& [key, position] : index_)
    if (position > at) --position;
  // The archive goes too, so a policy added later under the same id starts with no versions to
  // roll back to.
  history_.erase(std::string(id));
  obs::emit(obs::Level::Info, kEngineTarget, "policy removed", {{"policy_id", std::string(id)}});
  return {};
}

const Policy* PolicyEngine::get_policy(std::string_view id) const { return find(id); }

// Pointers to the engine's own policies, to be used before the next mutation.
std::vector<const Policy*> PolicyEngine::list_policies() const {
  std::vector<const Policy*> out;
  for (const Policy& p : policies_) out.push_back(&p);
  return out;
}

Result<void, EnterpriseError> PolicyEngine::reload_policy(std::string_view id, Policy policy) {
  Policy* current = find(id);
  if (current == nullptr) return std::unexpected(not_found(id));
  if (auto ok = check_expressions(policy); !ok) return ok;
  // Archives a copy under the id used for the look-up, not the new policy's own id. The new
  // version then overwrites the same slot, so neither the index nor the evaluation order changes.
  history_[std::string(id)].push_back(*current);
  obs::emit(obs::Level::Info, kEngineTarget, "policy reloaded",
            {{"policy_id", std::string(id)}, {"old_version", current->version}, {"new_version", policy.version}});
  *current = std::move(policy);
  return {};
}

Result<void, EnterpriseError> PolicyEngine::rollback_policy(std::string_view id, std::string_view version) {
  Policy* current = find(id);
  if (current == nullptr) return std::unexpected(not_found(id));
  auto archived = history_.find(std::string(id));
  if (archived == history_.end())
    return std::unexpected(EnterpriseError::policy_version_not_found(std::string(id), std::string(version)));
  std::vector<Policy>& versions = archived->second;
  auto match = std::find_if(versions.begin(), versions.end(), [&](const Policy& p) { return p.version == version; });
  if (match == versions.end())
    return std::unexpected(EnterpriseError::policy_version_not_found(std::string(id), std::string(version)));
  // Taken out and erased before the push below, which may reallocate the vector and invalidate
  // match. With v1 and v2 archived and v3 current, rolling back to v1 leaves v2 and v3 archived
  // and v1 current.
  Policy restored = std::move(*match);
  versions.erase(match);
  // Emitted before the swap, so current_version is the version being replaced.
  obs::emit(obs::Level::Info, kEngineTarget, "policy rolled back",
            {{"policy_id", std::string(id)}, {"rollback_to", std::string(version)}, {"current_version", current->version}});
  versions.push_back(std::move(*current));
  *current = std::move(restored);
  return {};
}

std::vector<const Policy*> PolicyEngine::policy_versions(std::string_view id) const {
  std::vector<const Policy*> out;
  auto archived = history_.find(std::string(id));
  if (archived == history_.end()) return out;
  for (const Policy& p : archived->second) out.push_back(&p);
  return out;
}

// Parsed policies go through add_policy, so a duplicate id or an invalid expression is refused
// here as well.
Result<void, EnterpriseError> PolicyEngine::load_from_json(std::string_view text) {
  auto policy = read_policy_json(text);
  if (!policy)
    return std::unexpected(EnterpriseError(EnterpriseError::Kind::PolicyDefinition, "invalid JSON: " + policy.error()));
  return add_policy(std::move(*policy));
}

PolicyDecision PolicyEngine::evaluate(std::string_view policy_id, const EvaluationContext& context) const {
  const Policy* policy = find(policy_id);
  if (policy == nullptr) {
    obs::emit(obs::Level::Warn, kEngineTarget, "policy not found during evaluation",
              {{"policy_id", std::string(policy_id)}});
    return PolicyDecision::none({NoDecisionReason::Kind::PolicyNotFound, std::string(policy_id)});
  }
  return evaluate_policy(*policy, context);
}

// Every policy must allow. The first that does not ends the walk and its decision is returned as
// it is, so a policy without rules yields no decision even if a later one would deny. An empty
// engine gives no decision rather than allow.
PolicyDecision PolicyEngine::evaluate_all(const EvaluationContext& context) const {
  if (policies_.empty()) return PolicyDecision::none({NoDecisionReason::Kind::NoPoliciesConfigured, {}});
  for (const Policy& p : policies_) {
    PolicyDecision d = evaluate_policy(p, context);
    if (d.is_allowed()) continue;
    obs::emit(obs::Level::Debug, kEngineTarget, "evaluate_all: not allowed by policy",
              {{"policy_id", p.id}, {"decision", d.debug()}});
    return d;
  }
  return PolicyDecision::allow();
}

}  // namespace verided::enterprise::policy
