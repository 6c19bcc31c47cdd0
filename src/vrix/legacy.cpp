/*
 * Builds a constraint envelope from legacy flags and limits, and moves an agent's trust level
 * under a map of allowed steps and a list of hooks. The migration merges flags and tools into one
 * list of operations and fills the other dimensions from the limits or fixed values. A level
 * change runs as a coroutine that awaits the hooks one after another and stores the new level only
 * after the last has agreed. A refusal therefore leaves the level unchanged.
 */
#include "vrix/legacy.hpp"

#include <algorithm>

#include "core/result_try.hpp"
#include "vrix/random_id.hpp"

namespace verided::vrix {

namespace {

// The order must match the array of flags in legacy_operations, which pairs the two by index;
// moving one name alone would grant the wrong operation.
constexpr std::array<std::string_view, 5> kLegacyFlagOperations{"network", "filesystem", "code_execution",
                                                                "state_mutation", "delegation"};

std::vector<std::string> legacy_operations(const ConstraintDimensions& flags) {
  const std::array<bool, 5> set{flags.allow_network, flags.allow_filesystem, flags.allow_code_execution,
                                flags.allow_state_mutation, flags.allow_delegation};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < set.size(); ++i) {
    if (set[i]) out.emplace_back(kLegacyFlagOperations[i]);
  }
  if (flags.allowed_tools) {
    for (const auto& tool : *flags.allowed_tools) {
      // Skips names already listed, whether from a flag or an earlier tool: with allow_network
      // set, a tool called "network" adds nothing.
      if (std::find(out.begin(), out.end(), tool) == out.end()) out.push_back(tool);
    }
  }
  return out;
}

}  // namespace

Result<constraints::ConstraintEnvelope, VrixError> migrate_legacy_constraints(const ConstraintDimensions& flags,
                                                                              const ResourceLimits& limits) {
  VERIDED_TRY(id, random_uuid());
  constraints::ConstraintEnvelope env;
  env.envelope_id = *id;
  env.version = "1.0";
  env.issued_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  env.issuer = "vrix-sdk-migration";
  env.subject = Subject{SubjectType::Agent, "legacy-migration", std::nullopt};
  env.dimensions.financial = FinancialConstraints{};

  OperationalConstraints ops;
  ops.allowed_operations = legacy_operations(flags);
  // An empty allow-list would allow everything the flags forbade.
  if (ops.allowed_operations.empty()) {
    ops.denied_operations.assign(kLegacyFlagOperations.begin(), kLegacyFlagOperations.end());
  }
  ops.resource_limits = {{"context_tokens", flags.max_context_tokens},
                         {"llm_calls", limits.max_llm_calls},
                         {"tool_calls", limits.max_tool_calls}};
  env.dimensions.operational = std::move(ops);

  TemporalConstraints temporal;
  // A zero limit is not copied, so no duration of zero seconds is written into the envelope.
  if (limits.max_execution_secs != 0) temporal.max_duration_seconds = limits.max_execution_secs;
  env.dimensions.temporal = std::move(temporal);
  env.dimensions.data_access =
      DataAccessConstraints{{DataClassification::Public}, PiiHandling::None, {}, {}, std::nullopt};
  env.context = "Migrated from legacy ConstraintDimensions + ResourceLimits";
  return env;
}

// The map links neighbouring levels only, so going from Restricted to Full takes three
// transitions, by way of Supervised and Autonomous.
PostureSystem::PostureSystem(TrustLevel initial, std::vector<PostureHook> hooks)
    : level_(initial),
      allowed_{{TrustLevel::Untrusted, {TrustLevel::Restricted}},
               {TrustLevel::Restricted, {TrustLevel::Supervised, TrustLevel::Untrusted}},
               {TrustLevel::Supervised, {TrustLevel::Autonomous, TrustLevel::Restricted}},
               {TrustLevel::Autonomous, {TrustLevel::Full, TrustLevel::Supervised}},
               {TrustLevel::Full, {TrustLevel::Autonomous}}},
      hooks_(std::move(hooks)) {}

Result<void, VrixError> PostureSystem::check_allowed(TrustLevel target) const {
  // Looks up the moves out of the current level; a level without an entry in the map would allow
  // none.
  auto it = allowed_.find(level_);
  if (it != allowed_.end() && std::find(it->second.begin(), it->second.end(), target) != it->second.end()) {
    return {};
  }
  const std::string from(json_name(level_));
  const std::string to(json_name(target));
  return unexpected(VrixError(errors::PostureTransitionDenied{
      from, to, "transition from " + from + " to " + to + " is not in the allowed transitions map"}));
}

async::Task<Result<void, VrixError>> PostureSystem::transition_to(TrustLevel target, std::string reason) {
  // Must come before the map check: no level is listed as its own neighbour, so staying put would
  // be denied.
  if (target == level_) co_return Result<void, VrixError>{};
  if (auto allowed = check_allowed(target); !allowed) co_return allowed;
  // Hooks run in list order, each awaited before the next starts, and the first refusal skips the
  // rest. The reason is held by value, so it stays valid across the awaits.
  for (const auto& hook : hooks_) {
    auto pending = hook(level_, target, reason);
    auto verdict = co_await std::move(pending);
    if (!verdict) co_return verdict;
  }
  level_ = target;
  co_return Result<void, VrixError>{};
}

// Skips check_allowed because the map reaches Untrusted only from Restricted; from Full,
// transition_to would deny the same move.
async::Task<Result<void, VrixError>> PostureSystem::revoke(std::string reason) {
  if (level_ == TrustLevel::Untrusted) co_return Result<void, VrixError>{};
  for (const auto& hook : hooks_) {
    auto pending = hook(level_, TrustLevel::Untrusted, reason);
    auto verdict = co_await std::move(pending);
    if (!verdict) co_return verdict;
  }
  // Reached only when no hook refused; with an empty hook list the level drops at once.
  level_ = TrustLevel::Untrusted;
  co_return Result<void, VrixError>{};
}

}  // namespace verided::vrix
