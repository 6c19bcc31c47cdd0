// The four-level verification gradient: an agent action graded by its trust level against
// its capability's minimum level, then by its peak resource utilisation against two
// thresholds, into auto-approved, flagged, held (with a fresh hold id) or blocked.
// Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "vrix/error.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix {

// In increasing severity; the first two let the action through.
enum class VerdictKind : std::uint8_t { AutoApproved = 0, Flagged, Held, Blocked };
inline constexpr std::array<std::string_view, 4> kVerdictKindNames{"auto_approved", "flagged", "held", "blocked"};
inline std::string_view kind_name(VerdictKind kind) { return kVerdictKindNames[static_cast<std::size_t>(kind)]; }

struct Verdict {
  VerdictKind kind = VerdictKind::AutoApproved;
  Capability capability = Capability::LlmCall;
  std::string reason;
  double utilisation = 0;  // Flagged: the peak
  core::Uuid hold_id;      // Held: a new version-4 id

  bool is_allowed() const { return kind == VerdictKind::AutoApproved || kind == VerdictKind::Flagged; }
};

// What an action has consumed so far.
struct ResourceUsage {
  std::uint64_t llm_calls = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t tokens = 0;
  std::uint64_t execution_secs = 0;
};

struct VerificationConfig {
  double flag_threshold = 0.80;
  double hold_threshold = 0.95;
  bool fail_open_on_hold = false;  // carried along; grading never consults it

  // InvalidConfiguration naming the first rule broken: flag below hold, then each within
  // [0, 1] (a NaN never is).
  static Result<VerificationConfig, VrixError> make(double flag_threshold, double hold_threshold,
                                                    bool fail_open_on_hold);
};

// Never fails. A limit of 0 or of the largest value does not limit its dimension; with all
// four at the largest value the action is approved outright.
Verdict evaluate(const VerificationConfig& config, Capability capability, TrustLevel level,
                 const ResourceUsage& usage, const ResourceLimits& limits);

}  // namespace verided::vrix
