/*
 * Grades an action twice from the same inputs, once with the live configuration and once with the
 * candidate, and hands back only the live verdict. The shadow result reaches the history alone, so
 * it cannot change what the caller is told. Action types double as indexes into two fixed tables,
 * one for the recorded name and one for the capability that is graded. The live configuration is
 * read and replaced under the production lock, because promotion may overwrite it while
 * evaluations run.
 */
#include "pellix/trust/shadow_enforcer.hpp"

#include <array>
#include <chrono>
#include <string>
#include <utility>

#include "core/time.hpp"
#include "vrix/text_names.hpp"

namespace verided::pellix::trust {

namespace vrix = ::verided::vrix;

namespace {

// Indexed by the numeric value of ShadowActionType, so the order here must follow the enumerators.
// parse_action_type turns an index back into an enumerator by the same rule.
constexpr std::array<std::string_view, 6> kShadowActionNames = {
    "llm_call", "tool_call", "data_access", "sub_agent_spawn", "user_interaction", "policy_decision"};

// Same index order as the names. User interactions and policy decisions are graded as LlmCall, so
// only the recorded name tells these three kinds apart.
constexpr std::array<vrix::Capability, 6> kShadowActionCapabilities = {
    vrix::Capability::LlmCall,      vrix::Capability::ToolCall, vrix::Capability::DatabaseRead,
    vrix::Capability::Delegation,   vrix::Capability::LlmCall,  vrix::Capability::LlmCall};

// Converts by number, not by name: VerificationZone and vrix::VerdictKind must keep matching
// values, or records would show the wrong zone.
VerificationZone shadow_zone_of(vrix::VerdictKind kind) {
  return static_cast<VerificationZone>(static_cast<std::uint8_t>(kind));
}

ShadowVerdict shadow_verdict_of(const vrix::Verdict& verdict) {
  return ShadowVerdict{shadow_zone_of(verdict.kind), verdict.reason};
}

std::string shadow_now_text() {
  return core::rfc3339_utc(core::UtcTime::from(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now())));
}

}  // namespace

std::optional<ShadowActionType> parse_action_type(std::string_view name) {
  for (std::size_t i = 0; i < kShadowActionNames.size(); ++i) {
    if (kShadowActionNames[i] == name) return static_cast<ShadowActionType>(i);
  }
  return std::nullopt;
}

// The index is not checked, so `type` must be one of the six enumerators; the same holds for
// graded_capability.
std::string_view action_type_name(ShadowActionType type) {
  return kShadowActionNames[static_cast<std::size_t>(type)];
}

vrix::Capability graded_capability(ShadowActionType type) {
  return kShadowActionCapabilities[static_cast<std::size_t>(type)];
}

ShadowEnforcer::ShadowEnforcer(vrix::VerificationConfig production, vrix::VerificationConfig shadow,
                               std::size_t max_records)
    : production_(production),
      shadow_(shadow),
      records_(max_records == 0 ? ShadowRecordBuffer::kDefaultMaxRecords : max_records) {}

async::Task<vrix::Verdict> ShadowEnforcer::evaluate(ShadowActionType type, vrix::TrustLevel level,
                                                    vrix::ResourceUsage usage, vrix::ResourceLimits limits) {
  const vrix::Capability capability = graded_capability(type);
  vrix::Verdict production;
  {
    auto locking = production_lock_.read();
    auto guard = co_await std::move(locking);
    production = vrix::evaluate(production_, capability, level, usage, limits);
  }
  // Takes the same capability, level, usage and limits as the production grading, so the two calls
  // differ only in the configuration.
  vrix::Verdict shadow = vrix::evaluate(shadow_, capability, level, usage, limits);
  ShadowRecord record;
  record.action_type = std::string(action_type_name(type));
  record.trust_level = std::string(vrix::text_name(level));
  record.production = shadow_verdict_of(production);
  record.shadow = shadow_verdict_of(shadow);
  // Only the kind counts: two holds with different ids agree.
  record.divergent = production.kind != shadow.kind;
  record.timestamp = shadow_now_text();
  auto appending = records_.append(std::move(record));
  co_await std::move(appending);
  co_return production;
}

// Holding the write lock keeps evaluations from reading production_ while it is replaced. shadow_
// is const and stays in place, so afterwards both configurations are equal.
async::Task<void> ShadowEnforcer::promote() {
  auto locking = production_lock_.write();
  auto guard = co_await std::move(locking);
  production_ = shadow_;
  // Cleared while the production lock is held, so no record graded by the new baseline is lost.
  auto clearing = records_.clear_records();
  co_await std::move(clearing);
}

}  // namespace verided::pellix::trust
