/*
 * Divides one parent envelope into child envelopes, scaling the session cost and session hours by
 * each request's ratios. Validation runs to the end before the first child is built, so a caller
 * gets either a full set of children or the first error found. The other rules are copied from the
 * parent or replaced by a request's override. Nothing is stored between calls, and the parent is
 * only read.
 */
#include "pellix/l3/envelope_split.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::pellix::l3 {

namespace {

using SplitKind = EnvelopeSplitError::Kind;

// The value stays 0 for kinds that have no number to report; child and dimension are empty where
// the error concerns the whole split.
EnvelopeSplitError split_error(SplitKind kind, std::string child, std::string dimension, double value = 0) {
  return EnvelopeSplitError{kind, std::move(child), std::move(dimension), value};
}

// The finite test comes first because NaN < 0 is false and would pass the sign test. It also means
// that negative infinity is reported as non-finite, not as negative.
Result<void, EnvelopeSplitError> check_ratio(const AllocationRequest& r, const char* dimension, double ratio) {
  if (!std::isfinite(ratio)) return unexpected(split_error(SplitKind::NonFiniteRatio, r.child_id, dimension, ratio));
  if (ratio < 0.0) return unexpected(split_error(SplitKind::NegativeRatio, r.child_id, dimension, ratio));
  return {};
}

}  // namespace

// The switch has no default, so compilers can warn when a new kind lacks a text. The empty string
// at the end is reached only by a value outside the enumerators.
std::string EnvelopeSplitError::message() const {
  const std::string v = core::text_forms::float_display(value);
  switch (kind) {
    case Kind::RatioSumExceeded: return fmt::format("ratio sum exceeds 1.0 for dimension {}: total = {}", dimension, v);
    case Kind::NegativeRatio: return fmt::format("negative ratio for child {}, dimension {}: {}", child, dimension, v);
    case Kind::NonFiniteRatio:
      return fmt::format("non-finite ratio for child {}, dimension {}: {}", child, dimension, v);
    case Kind::OverrideNotTighter:
      return fmt::format("override for child {}, dimension {} is not tighter than parent", child, dimension);
    case Kind::InvalidReserve: return "reserve percentage is invalid: " + v;
    case Kind::NoAllocations: return "at least one allocation is required";
    case Kind::UnboundedParent:
      return fmt::format("parent dimension {} is unbounded, cannot allocate ratio", dimension);
  }
  return {};
}

// Works in separate passes over the requests and returns the first failure. A bad ratio in the
// last request is therefore reported ahead of a sum that is too large, and the sums only ever add
// finite, non-negative numbers.
Result<void, EnvelopeSplitError> validate_split(const dravel::ConstraintEnvelope& parent,
                                                const std::vector<AllocationRequest>& requests, double reserve_pct) {
  if (requests.empty()) return unexpected(split_error(SplitKind::NoAllocations, {}, {}));
  // NaN fails both range comparisons, so it needs the explicit finite test. Both ends, 0 and 1,
  // are accepted.
  if (!std::isfinite(reserve_pct) || reserve_pct < 0.0 || reserve_pct > 1.0) {
    return unexpected(split_error(SplitKind::InvalidReserve, {}, {}, reserve_pct));
  }
  for (const AllocationRequest& r : requests) {
    if (auto ok = check_ratio(r, "financial", r.financial_ratio); !ok) return ok;
    if (auto ok = check_ratio(r, "temporal", r.temporal_ratio); !ok) return ok;
  }
  // The same reserve counts once in each dimension. Ratios 0.5 and 0.25 with a reserve of 0.25
  // total exactly 1.0 and pass; a second 0.5 in place of the 0.25 gives 1.25 and is refused. There
  // is no tolerance for rounding, and the error carries the total with the reserve included.
  double financial = 0;
  double temporal = 0;
  for (const AllocationRequest& r : requests) financial += r.financial_ratio;
  financial += reserve_pct;
  if (financial > 1.0) return unexpected(split_error(SplitKind::RatioSumExceeded, {}, "financial", financial));
  for (const AllocationRequest& r : requests) temporal += r.temporal_ratio;
  temporal += reserve_pct;
  if (temporal > 1.0) return unexpected(split_error(SplitKind::RatioSumExceeded, {}, "temporal", temporal));
  // A share of an absent limit has no meaning, so only a ratio of exactly 0 is accepted for such a
  // dimension.
  const bool financial_unbounded = !parent.financial.max_cost_per_session;
  const bool temporal_unbounded = !parent.temporal.max_session_hours;
  for (const AllocationRequest& r : requests) {
    if (financial_unbounded && r.financial_ratio > 0) {
      return unexpected(split_error(SplitKind::UnboundedParent, {}, "financial"));
    }
    if (temporal_unbounded && r.temporal_ratio > 0) {
      return unexpected(split_error(SplitKind::UnboundedParent, {}, "temporal"));
    }
  }
  for (const AllocationRequest& r : requests) {
    // Copies the parent and swaps in a single override, so a failed comparison can be blamed on
    // that one dimension. Each override starts from a fresh copy and is not judged together with
    // the others.
    auto tighter = [&](auto&& replace, const char* dimension) -> Result<void, EnvelopeSplitError> {
      dravel::ConstraintEnvelope candidate = parent;
      replace(candidate);
      if (!candidate.is_tighter_than(parent)) {
        return unexpected(split_error(SplitKind::OverrideNotTighter, r.child_id, dimension));
      }
      return {};
    };
    if (r.operational_override) {
      if (auto ok = tighter([&](auto& c) { c.operational = *r.operational_override; }, "operational"); !ok) return ok;
    }
    if (r.data_access_override) {
      if (auto ok = tighter([&](auto& c) { c.data_access = *r.data_access_override; }, "data_access"); !ok) return ok;
    }
    if (r.communication_override) {
      if (auto ok = tighter([&](auto& c) { c.communication = *r.communication_override; }, "communication"); !ok) {
        return ok;
      }
    }
  }
  return {};
}

// The reserve reaches no child: it only limits how large the ratios may be, and the unassigned
// share is what remains with the parent.
Result<std::vector<dravel::ConstraintEnvelope>, EnvelopeSplitError> split_envelope(
    const dravel::ConstraintEnvelope& parent, const std::vector<AllocationRequest>& requests, double reserve_pct) {
  if (auto ok = validate_split(parent, requests, reserve_pct); !ok) return unexpected(ok.error());
  std::vector<dravel::ConstraintEnvelope> children;
  children.reserve(requests.size());
  for (const AllocationRequest& r : requests) {
    dravel::ConstraintEnvelope child;
    // The per-action cap is copied unscaled, since it limits a single action and not a total. Only
    // the session limit is shared out: a parent limit of 100 with a ratio of 0.25 gives the child
    // 25.
    child.financial.max_cost_per_action = parent.financial.max_cost_per_action;
    child.financial.budget_tracking = parent.financial.budget_tracking;
    if (parent.financial.max_cost_per_session) {
      child.financial.max_cost_per_session = *parent.financial.max_cost_per_session * r.financial_ratio;
    }
    // Copies all temporal rules first, then replaces the session hours alone, so 8 hours at a
    // ratio of 0.5 become 4 while the other rules stay as they are.
    child.temporal = parent.temporal;
    child.temporal.max_session_hours.reset();
    if (parent.temporal.max_session_hours) {
      child.temporal.max_session_hours = *parent.temporal.max_session_hours * r.temporal_ratio;
    }
    // An override replaces the whole block and is not merged with the parent's fields.
    child.operational = r.operational_override ? *r.operational_override : parent.operational;
    child.data_access = r.data_access_override ? *r.data_access_override : parent.data_access;
    child.communication = r.communication_override ? *r.communication_override : parent.communication;
    children.push_back(std::move(child));
  }
  return children;
}

}  // namespace verided::pellix::l3
