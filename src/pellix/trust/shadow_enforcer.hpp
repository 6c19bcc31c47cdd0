// The shadow enforcer: grades each action with the live (production) verification
// configuration and with a candidate (shadow) one, returns the production verdict and
// records both in the bounded shadow history; promotion makes the candidate live.
//
// Thread safety: every method may be called from any thread. An asynchronous
// reader-writer lock guards the production configuration; the history has its own (taken
// only after the production lock, never while waiting for it); the shadow configuration
// never changes and is read without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "async/async_rw_lock.hpp"
#include "async/task.hpp"
#include "pellix/trust/shadow.hpp"
#include "vrix/verification_gradient.hpp"

namespace verided::pellix::trust {

// The six action kinds an enforcer grades, each as one capability.
enum class ShadowActionType : std::uint8_t {
  LlmCall = 0,
  ToolCall,
  DataAccess,
  SubAgentSpawn,
  UserInteraction,
  PolicyDecision
};

// Exact, case-sensitive match on "llm_call" ... "policy_decision".
std::optional<ShadowActionType> parse_action_type(std::string_view name);
std::string_view action_type_name(ShadowActionType type);
::verided::vrix::Capability graded_capability(ShadowActionType type);

class ShadowEnforcer {
 public:
  // max_records 0 takes the buffer's default.
  ShadowEnforcer(::verided::vrix::VerificationConfig production, ::verided::vrix::VerificationConfig shadow,
                 std::size_t max_records);

  // Grades with both configurations, records the pair, returns the production verdict.
  async::Task<::verided::vrix::Verdict> evaluate(ShadowActionType type, ::verided::vrix::TrustLevel level,
                                                 ::verided::vrix::ResourceUsage usage,
                                                 ::verided::vrix::ResourceLimits limits);
  // The shadow configuration goes live and the history, graded against the old baseline,
  // is dropped.
  async::Task<void> promote();

  async::Task<ShadowReport> report() { return records_.report(); }
  async::Task<std::vector<ShadowRecord>> records() { return records_.records(); }
  async::Task<void> clear_records() { return records_.clear_records(); }

  std::size_t max_records() const { return records_.max_records(); }

 private:
  async::AsyncRwLock production_lock_;
  ::verided::vrix::VerificationConfig production_;  // under production_lock_
  const ::verided::vrix::VerificationConfig shadow_;
  ShadowRecordBuffer records_;
};

}  // namespace verided::pellix::trust
