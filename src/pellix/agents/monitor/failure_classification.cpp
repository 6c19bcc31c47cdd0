/*
 * Turns one node failure into a verdict by testing its circumstances in a fixed order. Envelope
 * violation, ended parent, cancelled plan and expired resolution come first, then budget usage,
 * then retries, and last whether the node was optional. The budget step may abstain, and a
 * retryable optional node that is out of retries falls through to the optional rule.
 */
#include "pellix/agents/monitor/failure_classification.hpp"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace verided::pellix::agents {

using l3::GradientZone;
using C = FailureClassification;

namespace {

std::string_view snake_zone_name(GradientZone zone) {
  switch (zone) {
    case GradientZone::AutoApproved: return "auto_approved";
    case GradientZone::Flagged: return "flagged";
    case GradientZone::Held: return "held";
    case GradientZone::Blocked: return "blocked";
  }
  return "blocked";
}

std::optional<C> classify_budget(double usage, const NodeFailureContext& ctx, const l3::PlanGradient& gradient) {
  // NaN compares false with both thresholds and would pass as usage within budget, so non-finite
  // values are blocked before the comparisons.
  if (!std::isfinite(usage)) {
    return C{C::Block{fmt::format("budget usage is not finite ({})", std::isnan(usage) ? "NaN" : "Inf"),
                      ctx.dimension}};
  }
  const auto thresholds = ctx.dimension ? gradient.thresholds_for(*ctx.dimension)
                                        : l3::DimensionGradient{gradient.budget_flag_threshold,
                                                                gradient.budget_hold_threshold};
  // Hold is tested first because usage that reaches it normally reaches the flag threshold too.
  // With flag 0.8 and hold 0.95, usage 0.9 is flagged and 0.95 is held.
  if (usage >= thresholds.hold_threshold) {
    return C{C::Hold{fmt::format("budget usage at {:.1f}% (hold threshold: {:.1f}%)", usage * 100.0,
                                 thresholds.hold_threshold * 100.0),
                     ctx.dimension}};
  }
  if (usage >= thresholds.flag_threshold) {
    return C{C::Flag{fmt::format("budget usage at {:.1f}% (flag threshold: {:.1f}%)", usage * 100.0,
                                 thresholds.flag_threshold * 100.0)}};
  }
  return std::nullopt;
}

C classify_optional(const NodeFailureContext& ctx, const l3::PlanGradient& gradient) {
  switch (gradient.optional_node_failure) {
    case GradientZone::AutoApproved:
    case GradientZone::Flagged:
      // Both lenient zones skip the node; zone() then answers Flagged either way, and only the
      // message tells which one the gradient set.
      return C{C::Skip{
          fmt::format("optional node failed ({}): {}", snake_zone_name(gradient.optional_node_failure), ctx.error)}};
    case GradientZone::Held: return C{C::Hold{"optional node failed (held): " + ctx.error, std::nullopt}};
    case GradientZone::Blocked: return C{C::Block{"optional node failed (blocked): " + ctx.error, std::nullopt}};
  }
  return C{C::Block{"optional node failed (blocked): " + ctx.error, std::nullopt}};
}

C classify_exhausted(const NodeFailureContext& ctx, const l3::PlanGradient& gradient) {
  const auto counted =
      fmt::format("retries exhausted ({}/{}): {}", ctx.retry_count, gradient.retry_budget, ctx.error);
  switch (gradient.after_retry_exhaustion) {
    case GradientZone::Held: return C{C::Hold{counted, std::nullopt}};
    case GradientZone::Blocked: return C{C::Block{counted, std::nullopt}};
    case GradientZone::AutoApproved:
    // Neither lenient zone lets an exhausted node pass: both end in the Hold below.
    case GradientZone::Flagged: break;
  }
  return C{C::Hold{"retries exhausted: " + ctx.error, std::nullopt}};
}

}  // namespace

GradientZone FailureClassification::zone() const {
  // The numbers are positions in the variant, so reordering its alternatives changes zones without
  // a compile error. The default covers Flag (1) and Skip (4).
  switch (value.index()) {
    case 0: return GradientZone::AutoApproved;
    case 2: return GradientZone::Held;
    case 3: return GradientZone::Blocked;
    default: return GradientZone::Flagged;
  }
}

FailureClassification classify_failure(const NodeFailureContext& ctx, const l3::PlanGradient& gradient) {
  if (ctx.envelope_violation) return C{C::Block{"envelope violation: " + ctx.error, ctx.dimension}};
  if (ctx.parent_terminated) return C{C::Block{"parent agent terminated", std::nullopt}};
  if (ctx.plan_cancelled) return C{C::Skip{"plan cancelled"}};
  if (ctx.resolution_timed_out) return C{C::Block{"resolution timeout expired", std::nullopt}};
  if (ctx.budget_usage) {
    // A flag also ends the decision, so a retryable failure in the flag band is not retried.
    if (auto decided = classify_budget(*ctx.budget_usage, ctx, gradient)) return *decided;
  }
  if (ctx.retryable) {
    // With a retry budget of 2, counts 0 and 1 give attempts 1 and 2, and count 2 is exhausted.
    if (ctx.retry_count < gradient.retry_budget) {
      return C{C::Retry{ctx.retry_count + 1, static_cast<std::uint32_t>(gradient.retry_budget)}};
    }
    if (!ctx.optional) return classify_exhausted(ctx, gradient);
  }
  if (!ctx.optional) return C{C::Hold{"non-retryable failure: " + ctx.error, std::nullopt}};
  return classify_optional(ctx, gradient);
}

}  // namespace verided::pellix::agents
