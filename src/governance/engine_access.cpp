// The engine's knowledge access decision over its live state (identifier resolution, the
// vacancy and suspension preconditions, the stored policies and bridges), followed for items
// that name an operation by the circuit breaker and the rate window; and those two stages
// offered to the agent layer by subject address.
#include <chrono>
#include <span>
#include <vector>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "governance/engine.hpp"

namespace verided::governance {

namespace engine_access_ops {

AccessDecision denial(std::string reason, std::uint8_t step) {
  AccessDecision d;
  d.allowed = false;
  d.reason = std::move(reason);
  d.step_reached = step;
  return d;
}

AccessDecision precondition_denial(std::string reason, std::string_view failure) {
  return denial(std::move(reason), 0).with_detail("step", "0: preconditions").with_detail("failure", std::string(failure));
}

AccessDecision rate_denial(std::string reason, std::string_view failure, std::string_view operation) {
  return denial(std::move(reason), 3)
      .with_detail("step", "3f: rate_limit")
      .with_detail("failure", std::string(failure))
      .with_detail("operation", std::string(operation));
}

// The rate window's answer as a denial, or none when it lets the read through.
std::optional<AccessDecision> rate_limit_denial(const RateLimitOutcome& outcome, std::string_view acting,
                                                std::string_view operation) {
  using Kind = RateLimitOutcome::Kind;
  switch (outcome.kind) {
    case Kind::NoLimit:
    case Kind::WithinLimits: return std::nullopt;
    case Kind::Exceeded:
      return rate_denial(fmt::format("rate limit exceeded \u2014 {}", outcome.message), "rate_limit_exceeded", operation);
    case Kind::RequiresApproval:
      return rate_denial(fmt::format("rate limit requires approval \u2014 {}", outcome.message),
                         "rate_limit_requires_approval", operation);
    case Kind::Blocked:
      return rate_denial(fmt::format("rate limit blocked \u2014 {}", outcome.message), "rate_limit_blocked", operation);
    case Kind::EnforcementFailed: break;
  }
  return rate_denial(
      fmt::format("rate-limit enforcement failed for '{}' ({}) \u2014 failing closed", acting, outcome.message),
      "rate_limit_enforcement_failed", operation);
}

// The one-time bridge a grant came through, or none.
const ZarnBridge* one_time_grant(const AccessDecision& decision, std::span<const ZarnBridge> bridges) {
  if (decision.access_path != "3e: bridge") return nullptr;
  auto id = decision.audit_details.find("bridge_id");
  if (id == decision.audit_details.end()) return nullptr;
  for (const ZarnBridge& bridge : bridges) {
    if (bridge.id == id->second) return bridge.one_time_use ? &bridge : nullptr;
  }
  return nullptr;
}

enum class BridgeUse : std::uint8_t { Spent, AlreadySpent, NotOneTime, Failed };

// Marks the bridge used in the store's own read-and-replace step, so that of concurrent
// reads through one one-time bridge exactly one is granted.
BridgeUse mark_bridge_used(AccessPolicyStore& store, std::string_view id, core::UtcNanos wall) {
  BridgeUse use = BridgeUse::AlreadySpent;
  auto changed = store.update_bridge_with(id, [&](const ZarnBridge& stored) -> std::optional<ZarnBridge> {
    if (!stored.is_usable_at(wall)) return std::nullopt;
    if (!stored.one_time_use) {
      use = BridgeUse::NotOneTime;
      return std::nullopt;
    }
    ZarnBridge spent = stored;
    spent.used_at = wall;
    use = BridgeUse::Spent;
    return spent;
  });
  if (!changed) return changed.error().kind == StoreError::Kind::NotFound ? BridgeUse::AlreadySpent : BridgeUse::Failed;
  return use;
}

AccessDecision unrecorded_use(std::string_view bridge_id) {
  return denial(fmt::format("failed to record the use of one-time bridge '{}' \u2014 default deny", bridge_id), 3)
      .with_detail("step", "3e: bridge")
      .with_detail("bridge_id", std::string(bridge_id))
      .with_detail("failure", "bridge_use_unrecorded");
}

// A grant through a one-time bridge stands only for the read that spends the bridge. A read
// that loses the race is decided again over the bridges as they now stand, where the spent
// bridge grants nothing; each round spends or loses one bridge, so the rounds are bounded.
AccessDecision spend_one_time_bridge(AccessPolicyStore& store, AccessDecision decision, const AccessInputs& inputs,
                                     core::UtcNanos at) {
  std::vector<ZarnBridge> current;
  std::span<const ZarnBridge> bridges = inputs.bridges;
  std::string last_id;
  for (std::size_t round = 0; round <= inputs.bridges.size(); ++round) {
    const ZarnBridge* bridge = decision.allowed ? one_time_grant(decision, bridges) : nullptr;
    if (bridge == nullptr) return decision;
    last_id = bridge->id;
    switch (mark_bridge_used(store, last_id, inputs.wall_time())) {
      case BridgeUse::Spent:
      case BridgeUse::NotOneTime: return decision;
      case BridgeUse::Failed: return unrecorded_use(last_id);
      case BridgeUse::AlreadySpent: break;
    }
    auto reloaded = store.list_bridges();
    if (!reloaded) return denial("failed to load bridges from store \u2014 default deny", 0);
    current = std::move(*reloaded);
    bridges = current;
    AccessInputs again = inputs;
    again.bridges = bridges;
    decision = can_access_steps(again, at);
  }
  return unrecorded_use(last_id);
}

}  // namespace engine_access_ops

// ---- circuit breaker over the role's effective envelope ----

BreakerConfig GovernanceEngine::resolve_breaker_config(const Address& role) {
  ChainResolution resolved = resolve_chain(role);
  if (resolved.kind == ChainKind::Failed) return BreakerConfig{BreakerConfig::Kind::Error, 0, 0, 0, resolved.error};
  if (resolved.kind == ChainKind::NothingStored || !resolved.snapshot->envelope.dimensions.temporal) return {};
  return breaker_config_of(*resolved.snapshot->envelope.dimensions.temporal);
}

std::optional<std::string> GovernanceEngine::breaker_check(const Address& role, std::string_view operation) {
  const BreakerConfig config = resolve_breaker_config(role);
  return breaker_.check(role.text(), operation, config, now());
}

void GovernanceEngine::breaker_record_outcome(const Address& role, std::string_view operation, bool failed) {
  const BreakerConfig config = resolve_breaker_config(role);
  breaker_.record_outcome(role.text(), operation, config, failed, now());
}

// ---- knowledge access ----

std::optional<std::string> GovernanceEngine::resolve_role_id(std::string_view identifier) const {
  StateReadLock lock(mu_);
  if (!organisation_) return std::nullopt;
  if (const OrgNode* node = organisation_->node(identifier)) return node->node_id;
  if (organisation_->node_by_role_id(identifier) != nullptr) return std::string(identifier);
  return std::nullopt;
}

AccessDecision GovernanceEngine::check_access(std::string_view identifier, const KnowledgeItem& item,
                                              TrustPostureLevel posture) {
  return check_access_with_env(identifier, item, posture, now());
}

AccessDecision GovernanceEngine::check_access_with_env(std::string_view identifier, const KnowledgeItem& item,
                                                       TrustPostureLevel posture, core::UtcNanos at) {
  using namespace engine_access_ops;
  const std::optional<std::string> resolved = resolve_role_id(identifier);
  if (!resolved) return denial(fmt::format("role not found: '{}' \u2014 default deny", identifier), 0);
  const std::string& role_id = *resolved;

  StateReadLock lock(mu_);
  if (mu_.poisoned()) return poisoned_state_denial();
  const CompiledOrg& org = *organisation_;
  std::string acting = role_id;
  if (const OrgNode* node = org.node_by_role_id(role_id)) {
    if (node->is_suspended) {
      return precondition_denial(
          fmt::format("role '{}' is suspended due to vacant parent with auto_suspend_on_vacancy \u2014 access denied",
                      role_id),
          "suspended_role");
    }
    if (node->is_vacant) {
      auto designation = stores_.vacancies->get_designation(node->address.text());
      if (!designation || !*designation) {
        return precondition_denial(
            fmt::format("vacant role cannot access knowledge: '{}' (role is vacant with no acting designation)", role_id),
            "vacant_role");
      }
      // The designation runs on the engine's own clock, never on the policy time passed in.
      const auto wall = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
      if (!(*designation)->in_force_at(wall)) {
        return precondition_denial(
            fmt::format("vacant role cannot access knowledge: '{}' (designation has expired)", role_id),
            "vacant_role_expired_designation");
      }
      acting = (*designation)->acting_occupant;
    }
  }

  auto policies = stores_.access_policies->list_ksps();
  if (!policies) return denial("failed to load KSPs from store \u2014 default deny", 0);
  auto bridges = stores_.access_policies->list_bridges();
  if (!bridges) return denial("failed to load bridges from store \u2014 default deny", 0);

  const ClearanceLookup lookup = clearance_lookup();
  const core::UtcNanos wall = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  const AccessInputs inputs{acting, item, posture, org, lookup, *policies, *bridges, wall};
  AccessDecision base = can_access_steps(inputs, at);
  if (!base.allowed) return base;
  if (!item.knowledge_type) return spend_one_time_bridge(*stores_.access_policies, std::move(base), inputs, at);

  const std::string& operation = *item.knowledge_type;
  const OrgNode* subject = org.node_by_role_id(acting);
  if (subject == nullptr) {
    return denial(fmt::format("circuit-breaker/rate enforcement could not resolve acting subject '{}' \u2014 failing "
                              "closed",
                              acting),
                  3)
        .with_detail("step", "3g: circuit_breaker")
        .with_detail("failure", "subject_unresolved");
  }
  if (auto holding = breaker_.check(subject->address.text(), operation, resolve_breaker_config(subject->address),
                                    std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_()))) {
    return denial(fmt::format("circuit breaker holding \u2014 {}", *holding), 3)
        .with_detail("step", "3g: circuit_breaker")
        .with_detail("failure", "circuit_breaker_open")
        .with_detail("operation", operation);
  }
  std::optional<AccessDecision> limited =
      rate_limit_denial(evaluate_rate_limit(subject->address, operation), acting, operation);
  breaker_.record_outcome(subject->address.text(), operation, resolve_breaker_config(subject->address),
                          limited.has_value(), std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_()));
  if (limited) return std::move(*limited);
  return spend_one_time_bridge(*stores_.access_policies, std::move(base), inputs, at);
}

// ---- subject-keyed stages for the agent layer ----

RateLimitOutcome GovernanceEngine::check_subject_rate_limit(std::string_view subject, std::string_view operation) {
  auto address = Address::parse(subject);
  if (!address) {
    return {RateLimitOutcome::Kind::EnforcementFailed,
            fmt::format("subject address '{}' is unparseable ({})", subject, address.error().message())};
  }
  StateReadLock lock(mu_);
  return evaluate_rate_limit(*address, operation);
}

std::optional<std::string> GovernanceEngine::check_subject_circuit_breaker(std::string_view subject,
                                                                           std::string_view operation) {
  auto address = Address::parse(subject);
  if (!address) {
    return fmt::format("subject address '{}' is unparseable ({}) \u2014 failing closed", subject,
                       address.error().message());
  }
  const BreakerConfig config = resolve_breaker_config(*address);
  const core::UtcNanos at = now();
  StateReadLock lock(mu_);
  return breaker_.check(address->text(), operation, config, at);
}

void GovernanceEngine::record_subject_outcome(std::string_view subject, std::string_view operation, bool failed) {
  auto address = Address::parse(subject);
  if (!address) return;
  const BreakerConfig config = resolve_breaker_config(*address);
  const core::UtcNanos at = now();
  StateReadLock lock(mu_);
  breaker_.record_outcome(address->text(), operation, config, failed, at);
}

// The agent layer's gate after a verdict, over the same subject-keyed breaker and windows as
// the knowledge access check. The rate check counts an admitted call in the window as it
// answers; the recording afterwards is the breaker's outcome for that call, so a role whose
// calls keep running into the limit trips its breaker. A call the window holds for approval
// or blocks is refused like one over the limit: the agent has no one to wait for.
BreakerCheck GovernanceEngine::check_circuit_breaker(std::string_view role_address, std::string_view action) {
  if (auto holding = check_subject_circuit_breaker(role_address, action)) return BreakerCheck::hold(std::move(*holding));
  return BreakerCheck::pass();
}

RateLimitCheck GovernanceEngine::check_rate_limit(std::string_view role_address, std::string_view action) {
  RateLimitOutcome outcome = check_subject_rate_limit(role_address, action);
  using Kind = RateLimitOutcome::Kind;
  switch (outcome.kind) {
    case Kind::NoLimit:
    case Kind::WithinLimits: return RateLimitCheck::within();
    case Kind::Exceeded:
    case Kind::RequiresApproval:
    case Kind::Blocked: return RateLimitCheck::exceeded(std::move(outcome.message));
    case Kind::EnforcementFailed: break;
  }
  return RateLimitCheck::failed(std::move(outcome.message));
}

void GovernanceEngine::record_rate_limit(std::string_view role_address, std::string_view action, bool refused) {
  record_subject_outcome(role_address, action, refused);
}

}  // namespace verided::governance
