// The verification gradient of one requested action: blocked when the agent's level is below
// the capability's, otherwise auto-approved, flagged or held by the peak utilisation of the
// finite limits against two thresholds. A maximum of 0 imposes no limit here, which is what
// stored grants mean by it. Pure apart from the hold id; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "vrix/error.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

struct ResourceUsageSnapshot {
  std::uint64_t llm_calls_used = 0;
  std::uint64_t tool_calls_used = 0;
  std::uint64_t tokens_used = 0;
  std::uint64_t execution_secs = 0;
};

struct VerificationResult {
  enum class Kind : std::uint8_t { AutoApproved, Flagged, Held, Blocked };
  Kind kind = Kind::AutoApproved;
  std::string reason;
  Capability capability = Capability::LlmCall;
  double utilization = 0;  // Flagged
  core::Uuid hold_id;      // Held: a fresh random id

  // "AutoApproved", "Flagged", "Held", "Blocked".
  std::string_view name() const;
};

struct VerificationConfig {
  double flag_threshold = 0.80;
  double hold_threshold = 0.95;

  // Fails only when the random source cannot give a hold id.
  Result<VerificationResult, VrixError> evaluate(Capability capability, TrustLevel level,
                                                 const ResourceUsageSnapshot& usage,
                                                 const ResourceLimits& maxima) const;
};

}  // namespace verided::vrix
