/*
 * Decides whether an action may proceed, from the agent's trust level and how much of its limits
 * is used. evaluate first blocks a capability above the level, then approves outright when all
 * limits are unlimited. Otherwise it reduces usage to the single highest ratio and compares that
 * with the hold and flag thresholds.
 */
#include "vrix/verification.hpp"

#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "vrix/random_id.hpp"

namespace verided::vrix {

namespace {

struct GradientUtilization {
  std::string_view label;
  double value;
};

// Finite, non-zero maxima in the order llm calls, tool calls, tokens, seconds; "none" at 0.0
// when no maximum takes part.
std::vector<GradientUtilization> gradient_utilizations(const ResourceUsageSnapshot& used, const ResourceLimits& max) {
  // Pairs and labels share an index, so their orders must match or a reason would name the wrong
  // limit.
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 4> pairs{{{used.llm_calls_used, max.max_llm_calls},
                                                                     {used.tool_calls_used, max.max_tool_calls},
                                                                     {used.tokens_used, max.max_total_tokens},
                                                                     {used.execution_secs, max.max_execution_secs}}};
  constexpr std::array<std::string_view, 4> labels{"llm_calls", "tool_calls", "total_tokens", "execution_secs"};
  std::vector<GradientUtilization> out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto [u, m] = pairs[i];
    // Skipping zero avoids a division by zero; an unlimited maximum has no meaningful ratio.
    if (m == 0 || m == kUnlimited) continue;
    // Dividing as doubles keeps the fraction: 45 of 50 gives 0.9.
    out.push_back({labels[i], static_cast<double>(u) / static_cast<double>(m)});
  }
  if (out.empty()) out.push_back({"none", 0.0});
  return out;
}

// The largest utilisation; a later one wins a tie.
GradientUtilization gradient_peak(const std::vector<GradientUtilization>& list) {
  // Needs a non-empty list, which the "none" entry of gradient_utilizations guarantees.
  GradientUtilization peak = list.front();
  for (const auto& u : list) {
    if (u.value >= peak.value) peak = u;
  }
  return peak;
}

// The peak in percent, rounded to the nearest whole number, halves to even.
std::string gradient_percent(double peak) { return fmt::format("{:.0f}", std::nearbyint(peak * 100.0)); }

// One finite maximum is enough to return false and send evaluate on to the ratios.
bool all_unlimited(const ResourceLimits& m) {
  return m.max_llm_calls == kUnlimited && m.max_tool_calls == kUnlimited && m.max_total_tokens == kUnlimited &&
         m.max_execution_secs == kUnlimited;
}

}  // namespace

std::string_view VerificationResult::name() const {
  constexpr std::array<std::string_view, 4> names{"AutoApproved", "Flagged", "Held", "Blocked"};
  return names[static_cast<std::size_t>(kind)];
}

Result<VerificationResult, VrixError> VerificationConfig::evaluate(Capability capability, TrustLevel level,
                                                                   const ResourceUsageSnapshot& usage,
                                                                   const ResourceLimits& maxima) const {
  using K = VerificationResult::Kind;
  // The approving paths below set only a reason and leave kind at its default.
  VerificationResult result;
  result.capability = capability;
  const TrustLevel minimum = minimum_level(capability);
  // Checked before usage, so low consumption cannot offset a missing level. FileRead at Supervised
  // gives "requires trust level Autonomous, current: Supervised".
  if (level < minimum) {
    result.kind = K::Blocked;
    result.reason = fmt::format("requires trust level {}, current: {}", json_name(minimum), json_name(level));
    return result;
  }
  if (all_unlimited(maxima)) {
    result.reason = "resource limits are unlimited";
    return result;
  }
  const GradientUtilization peak = gradient_peak(gradient_utilizations(usage, maxima));
  // Tested before the flag threshold, so a peak that reaches both is held. Both comparisons are
  // inclusive.
  if (peak.value >= hold_threshold) {
    auto id = random_uuid();
    // Without an id the caller gets the error instead of a verdict.
    if (!id) return unexpected(id.error());
    result.kind = K::Held;
    result.hold_id = *id;
    result.reason = fmt::format("{} at {}% of limit", peak.label, gradient_percent(peak.value));
  } else if (peak.value >= flag_threshold) {
    result.kind = K::Flagged;
    result.utilization = peak.value;
    result.reason = fmt::format("{} approaching limit", peak.label);
  } else {
    result.reason = fmt::format("within safe bounds ({}% peak utilization)", gradient_percent(peak.value));
  }
  return result;
}

}  // namespace verided::vrix
