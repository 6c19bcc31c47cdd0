/*
 * Grades one action by an ordered series of checks in which the first match returns: trust level,
 * then limits that are all unlimited, then the peak ratio against the hold and flag thresholds.
 * The peak carries a label beside its ratio so that the verdict's reason can name the dimension
 * responsible. Thresholds are checked only in VerificationConfig::make; evaluate uses whatever
 * config it is handed. Nothing is kept between calls.
 */
#include "vrix/verification_gradient.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::vrix {

namespace {

// Both comparisons are false for a NaN, so it counts as out of range; 0.0 and 1.0 themselves are
// accepted.
bool gradient_in_unit_range(double x) { return x >= 0.0 && x <= 1.0; }

VrixError gradient_invalid(std::string detail) { return VrixError(errors::InvalidConfiguration{std::move(detail)}); }

// The defaults are the answer when no dimension is limited.
struct GradientPeak {
  double ratio = 0.0;
  std::string_view label = "none";
};

// The largest utilisation over the limited dimensions; a later dimension wins a tie.
GradientPeak gradient_peak(const ResourceUsage& usage, const ResourceLimits& limits) {
  // Must stay in the same order as kLabels, since one index reads both.
  const std::pair<std::uint64_t, std::uint64_t> dimensions[] = {{usage.llm_calls, limits.max_llm_calls},
                                                                {usage.tool_calls, limits.max_tool_calls},
                                                                {usage.tokens, limits.max_total_tokens},
                                                                {usage.execution_secs, limits.max_execution_secs}};
  constexpr std::string_view kLabels[] = {"llm_calls", "tool_calls", "total_tokens", "execution_secs"};
  GradientPeak peak;
  bool any = false;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto [used, limit] = dimensions[i];
    // Skipping 0 also keeps the division below from having a zero divisor.
    if (limit == 0 || limit == kUnlimited) continue;
    // Converted before dividing, as integer division would give 0 for any use below the limit. The
    // ratio is not clamped: 150 used of 100 gives 1.5.
    const double ratio = static_cast<double>(used) / static_cast<double>(limit);
    // With 8 of 10 LLM calls and 80 of 100 tokens both ratios are 0.8, and the label becomes
    // total_tokens.
    if (!any || ratio >= peak.ratio) peak = {ratio, kLabels[i]};
    any = true;
  }
  return peak;
}

// The peak as a whole percentage, an exact half going to the even neighbour.
long long gradient_percent(double ratio) { return std::llrint(ratio * 100.0); }

}  // namespace

Result<VerificationConfig, VrixError> VerificationConfig::make(double flag_threshold, double hold_threshold,
                                                               bool fail_open_on_hold) {
  namespace tf = core::text_forms;
  // A NaN threshold makes this comparison false and is caught by the range checks below. Equal
  // thresholds are refused, so a flagged band always exists between the two.
  if (flag_threshold >= hold_threshold)
    return unexpected(gradient_invalid(fmt::format("flag_threshold ({}) must be strictly less than hold_threshold ({})",
                                                   tf::float_display(flag_threshold),
                                                   tf::float_display(hold_threshold))));
  if (!gradient_in_unit_range(flag_threshold))
    return unexpected(gradient_invalid(
        fmt::format("flag_threshold ({}) must be between 0.0 and 1.0", tf::float_display(flag_threshold))));
  if (!gradient_in_unit_range(hold_threshold))
    return unexpected(gradient_invalid(
        fmt::format("hold_threshold ({}) must be between 0.0 and 1.0", tf::float_display(hold_threshold))));
  return VerificationConfig{flag_threshold, hold_threshold, fail_open_on_hold};
}

Verdict evaluate(const VerificationConfig& config, Capability capability, TrustLevel level,
                 const ResourceUsage& usage, const ResourceLimits& limits) {
  const TrustLevel minimum = minimum_level(capability);
  // Tested before any limit, so unlimited resources cannot approve an agent whose level is too
  // low.
  if (level < minimum)
    return Verdict{VerdictKind::Blocked, capability,
                   fmt::format("requires trust level {}, current: {}", json_name(minimum), json_name(level)), 0, {}};
  // A mix of 0 and kUnlimited does not match here; it falls through to a peak of 0 labelled
  // "none".
  if (limits.max_llm_calls == kUnlimited && limits.max_tool_calls == kUnlimited &&
      limits.max_total_tokens == kUnlimited && limits.max_execution_secs == kUnlimited)
    return Verdict{VerdictKind::AutoApproved, capability, "resource limits are unlimited", 0, {}};
  const GradientPeak peak = gradient_peak(usage, limits);
  // Hold is tested before flag because a ratio that reaches hold has passed flag too. Both bounds
  // are inclusive: at the default thresholds 95 of 100 is held and 80 of 100 is flagged.
  if (peak.ratio >= config.hold_threshold)
    return Verdict{VerdictKind::Held, capability,
                   fmt::format("{} at {}% of limit", peak.label, gradient_percent(peak.ratio)), 0,
                   core::Uuid::new_v4()};
  if (peak.ratio >= config.flag_threshold)
    return Verdict{VerdictKind::Flagged, capability, fmt::format("{} approaching limit", peak.label), peak.ratio, {}};
  // The percentage is rounded for display only: 796 of 1000 is below a 0.80 flag threshold, yet
  // the reason reads 80%.
  return Verdict{VerdictKind::AutoApproved, capability,
                 fmt::format("within safe bounds ({}% peak utilization)", gradient_percent(peak.ratio)), 0, {}};
}

}  // namespace verided::vrix
