/*
 * Keeps a running sum of money spent, reserved and handed to children against one optional limit,
 * and turns the resulting fraction into a verdict. Methods that touch the mutable state take the
 * lock, then call private helpers that receive the state and rely on the lock being held. Costs
 * are compared with the limit before they are booked. A reservation must exist before it is
 * settled, and a child allocation before it is reclaimed. The last financial zone is remembered
 * between calls, so a verdict can be stricter than the current fraction alone would give.
 */
#include "pellix/l3/envelope_tracker.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "pellix/l3/internal/json_out.hpp"

namespace verided::pellix::l3 {

namespace {

using TrackerKind = EnvelopeTrackerError::Kind;
constexpr std::string_view kFinancial = "financial";
constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool is_known_dimension(std::string_view d) { return d == "financial" || d == "operational" || d == "temporal"; }

// Saturation matters for the limit checks: a sum that wrapped round would look small and let a
// huge cost through.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return core::saturating_add(a, b); }

// The divisor must not be 0, so callers handle a zero limit on their own. The result is for zones
// and messages; whether a cost fits is decided on the integers.
double ratio(std::uint64_t a, std::uint64_t b) { return static_cast<double>(a) / static_cast<double>(b); }

// Both numbers are fractions of the limit, not microdollars.
EnvelopeVerdict blocked(std::string reason, double requested, double available) {
  return {EnvelopeVerdict::Blocked{std::string(kFinancial), std::move(reason), requested, available}};
}

}  // namespace

// Fills the fields by position, so the order must match the struct; the empty braces are the
// metadata.
CostEntry CostEntry::make(std::string action, std::string dimension, std::uint64_t cost, core::Uuid agent) {
  return CostEntry{std::move(action), std::move(dimension), cost, agent, {}, detail::now_utc()};
}

GradientZone plain_zone(double x, const DimensionGradient& t) {
  // A fraction that is no number cannot show the budget is safe: it fails closed.
  if (std::isnan(x) || x >= 1.0) return GradientZone::Blocked;
  // Tested from the strictest threshold down, and a value equal to a threshold belongs to the
  // stricter zone. With thresholds 0.8 and 0.95, 0.8 is Flagged and 0.97 is Held.
  if (x >= t.hold_threshold) return GradientZone::Held;
  if (x >= t.flag_threshold) return GradientZone::Flagged;
  return GradientZone::AutoApproved;
}

Result<std::uint64_t, EnvelopeTrackerError> dollars_to_microdollars(double dollars, TrackerKind non_finite) {
  if (!std::isfinite(dollars) || dollars < 0) return unexpected(EnvelopeTrackerError::value(non_finite, dollars));
  const double micro = std::round(dollars * 1'000'000.0);
  // Checked before the cast, which is undefined for a double that does not fit 64 bits. As an
  // ordinary case, 1.25 dollars become 1,250,000.
  if (micro >= 18446744073709551616.0) return unexpected(EnvelopeTrackerError::value(TrackerKind::AmountOutOfRange, dollars));
  return static_cast<std::uint64_t>(micro);
}

Result<EnvelopeTracker, EnvelopeTrackerError> EnvelopeTracker::create(dravel::ConstraintEnvelope envelope,
                                                                      PlanGradient gradient) {
  if (auto ok = gradient.validate(); !ok) return unexpected(ok.error());
  // Stays empty when the envelope sets no session limit, which the other methods read as
  // unbounded.
  std::optional<std::uint64_t> limit;
  if (const auto& dollars = envelope.financial.max_cost_per_session) {
    auto micro = dollars_to_microdollars(*dollars, TrackerKind::NonFiniteFinancialLimit);
    if (!micro) return unexpected(micro.error());
    limit = *micro;
  }
  return EnvelopeTracker(std::move(envelope), std::move(gradient), limit);
}

// The thresholds are read from the member gradient_, because the parameter has already been moved
// from. This relies on gradient_ being declared before financial_thresholds_ in the class.
EnvelopeTracker::EnvelopeTracker(dravel::ConstraintEnvelope envelope, PlanGradient gradient,
                                 std::optional<std::uint64_t> limit)
    : envelope_(std::move(envelope)),
      gradient_(std::move(gradient)),
      financial_thresholds_(gradient_.thresholds_for(kFinancial)),
      financial_limit_(limit),
      created_at_(detail::now_utc()) {}

// Written by hand because a shared_mutex cannot be moved; the new object gets its own unlocked
// one. The source is not locked here, so a move must happen before other threads can reach the
// tracker.
EnvelopeTracker::EnvelopeTracker(EnvelopeTracker&& other) noexcept
    : envelope_(std::move(other.envelope_)),
      gradient_(std::move(other.gradient_)),
      financial_thresholds_(other.financial_thresholds_),
      financial_limit_(other.financial_limit_),
      created_at_(other.created_at_),
      state_(std::move(other.state_)) {}

// Adds open allocations, own spending, the spending of reclaimed children and open reservations. A
// child counts with its full allocation until it is reclaimed, whatever it has spent so far.
std::uint64_t EnvelopeTracker::committed(const State& s) const {
  std::uint64_t total = 0;
  for (const auto& [_, amount] : s.children) total = add(total, amount);
  total = add(total, s.financial_consumed);
  total = add(total, s.child_consumed);
  for (const auto& [_, amount] : s.reservations) total = add(total, amount);
  return total;
}

// Needs a limit to be set, as it is dereferenced unchecked. The comparison keeps the unsigned
// subtraction from wrapping when the commitments exceed the limit.
std::uint64_t EnvelopeTracker::available(const State& s) const {
  const std::uint64_t c = committed(s);
  return c > *financial_limit_ ? 0 : *financial_limit_ - c;
}

DimensionUsage EnvelopeTracker::usage_locked(const State& s) const {
  DimensionUsage usage;
  if (!financial_limit_) return usage;
  double pct = 0;
  // A zero limit is handled apart to avoid dividing by zero.
  if (*financial_limit_ == 0) {
    pct = s.financial_consumed > 0 ? kInfinity : 0.0;
  } else {
    pct = ratio(committed(s), *financial_limit_);
  }
  usage.financial_pct = pct;
  usage.per_dimension.emplace(kFinancial, pct);
  usage.highest_zone = plain_zone(pct, financial_thresholds_);
  return usage;
}

// Returns the zone for a fraction without storing it, so it can also be used to probe a cost. A
// rise takes effect at once. This depends on GradientZone values comparing in order of severity.
// After Held, a fraction that alone would be AutoApproved gives Flagged, and once Flagged is
// stored it stays Flagged.
GradientZone EnvelopeTracker::hysteresis_zone(const State& s, double fraction) const {
  const GradientZone z = plain_zone(fraction, financial_thresholds_);
  auto it = s.zones.find(std::string(kFinancial));
  if (it == s.zones.end() || z >= it->second) return z;
  // A zone does not fall back by itself; Held relaxes only as far as Flagged.
  return it->second == GradientZone::Held ? GradientZone::Flagged : it->second;
}

// Called after the cost is booked, so a Held or Blocked answer from here does not undo the
// booking. It stores the new zone for the next call.
EnvelopeVerdict EnvelopeTracker::verdict_for(State& s, double v) {
  const GradientZone e = hysteresis_zone(s, v);
  s.zones[std::string(kFinancial)] = e;
  switch (e) {
    case GradientZone::AutoApproved:
    // The usage carries the plain zone of the current fraction, which can be milder than the
    // remembered zone returned beside it.
    case GradientZone::Flagged: return {EnvelopeVerdict::Approved{usage_locked(s), e}};
    case GradientZone::Held:
      // The hold id is newly made and is not kept in the tracker's state.
      return {EnvelopeVerdict::Held{std::string(kFinancial), v, financial_thresholds_.hold_threshold,
                                    core::Uuid::new_v4()}};
    case GradientZone::Blocked: break;
  }
  return blocked(fmt::format("usage {:.4f} exceeds envelope boundary", v), v, 1.0 - v);
}

Result<EnvelopeVerdict, EnvelopeTrackerError> EnvelopeTracker::record_consumption(CostEntry entry) {
  if (!is_known_dimension(entry.dimension)) {
    return unexpected(EnvelopeTrackerError::named(TrackerKind::UnknownDimension, entry.dimension));
  }
  std::unique_lock lock(mu_);
  State& s = state_;
  // Without a limit, or for another dimension, the entry goes to the history alone and the
  // financial counters do not change.
  if (entry.dimension != kFinancial || !financial_limit_) {
    if (entry.dimension == "operational") s.operational_count = add(s.operational_count, 1);
    s.history.push_back(std::move(entry));
    return EnvelopeVerdict{EnvelopeVerdict::Approved{usage_locked(s), GradientZone::AutoApproved}};
  }
  const std::uint64_t limit = *financial_limit_;
  const std::uint64_t cost = entry.cost_microdollars;
  if (limit == 0) return blocked("financial budget is zero", cost > 0 ? kInfinity : 0.0, 0.0);
  const std::uint64_t t = add(committed(s), cost);
  const double v = ratio(t, limit);
  // Refused costs leave no trace in the counters or the history. With a limit of 1000, 900
  // committed and a cost of 200, usage would be 1.1, requested is 0.2 and available is 0.1. A cost
  // that lands exactly on the limit is booked and then judged by its zone.
  if (t > limit) {
    return blocked(fmt::format("would exceed financial budget: usage would be {:.4f}", v), ratio(cost, limit),
                   ratio(available(s), limit));
  }
  s.financial_consumed = add(s.financial_consumed, cost);
  s.history.push_back(std::move(entry));
  return verdict_for(s, v);
}

// An answer for this moment only, since nothing is set aside; reserve is the call that holds the
// budget.
bool EnvelopeTracker::can_afford(const CostEstimate& estimate) const {
  std::shared_lock lock(mu_);
  if (!financial_limit_) return true;
  const std::uint64_t limit = *financial_limit_;
  if (limit == 0) return estimate.estimated_cost_microdollars == 0;
  const std::uint64_t c = committed(state_);
  if (add(c, estimate.estimated_cost_microdollars) > limit) return false;
  // The financial entry is tested as an alternative figure, not added to the estimated cost; each
  // must fit by itself.
  auto it = estimate.dimension_costs.find(std::string(kFinancial));
  return it == estimate.dimension_costs.end() || add(c, it->second) <= limit;
}

DimensionUsage EnvelopeTracker::usage_pct() const {
  std::shared_lock lock(mu_);
  return usage_locked(state_);
}

BudgetRemaining EnvelopeTracker::remaining() const {
  std::shared_lock lock(mu_);
  BudgetRemaining r;
  if (!financial_limit_) return r;
  r.financial_remaining_microdollars = available(state_);
  r.per_dimension.emplace(kFinancial, *r.financial_remaining_microdollars);
  return r;
}

// The check and the insertion share one exclusive lock, so two callers cannot both claim the same
// remaining budget. Without a limit an id is still issued, so that settlement works the same way.
Result<core::Uuid, EnvelopeTrackerError> EnvelopeTracker::reserve(std::uint64_t amount) {
  std::unique_lock lock(mu_);
  if (financial_limit_) {
    const std::uint64_t free = available(state_);
    if (free < amount) return unexpected(EnvelopeTrackerError::amounts(TrackerKind::InsufficientBudget, amount, free));
  }
  const core::Uuid id = core::Uuid::new_v4();
  state_.reservations.emplace(id, amount);
  return id;
}

Result<SettleOutcome, EnvelopeTrackerError> EnvelopeTracker::settle_reservation(core::Uuid reservation,
                                                                                CostEntry entry, bool refuse_blocked) {
  if (!is_known_dimension(entry.dimension)) {
    return unexpected(EnvelopeTrackerError::named(TrackerKind::UnknownDimension, entry.dimension));
  }
  std::unique_lock lock(mu_);
  State& s = state_;
  auto it = s.reservations.find(reservation);
  if (it == s.reservations.end()) {
    return unexpected(EnvelopeTrackerError::about(TrackerKind::UnknownReservation, reservation));
  }
  const std::uint64_t reserved = it->second;
  // Taken out first, so that the sum below does not count both the reserved amount and the actual
  // cost. Each refusal below must put it back under the same id.
  s.reservations.erase(it);
  if (entry.dimension == kFinancial && financial_limit_) {
    const std::uint64_t limit = *financial_limit_;
    const std::uint64_t cost = entry.cost_microdollars;
    const std::uint64_t f = committed(s);
    const std::uint64_t g = add(f, cost);
    // The actual cost may exceed the reserved amount if the rest of the budget covers it. With a
    // limit of 1000, 600 committed elsewhere and 300 reserved, a cost of 350 reaches 950 and fits;
    // 450 reaches 1050 and is refused with requested 0.45 and available 0.4.
    if (g > limit) {
      s.reservations.emplace(reservation, reserved);
      const double requested = limit == 0 ? (cost > 0 ? kInfinity : 0.0) : ratio(cost, limit);
      const double free = limit == 0 ? 0.0 : ratio(f > limit ? 0 : limit - f, limit);
      return SettleOutcome{false,
                           blocked(fmt::format("actual cost {} exceeds available budget after reservation", cost),
                                   requested, free)};
    }
    const double l = limit == 0 ? 0.0 : ratio(g, limit);
    // Probes the zone before booking, so a refusal changes neither the counters nor the remembered
    // zone. Without refuse_blocked the cost is booked and the verdict may still be Blocked.
    if (refuse_blocked && hysteresis_zone(s, l) == GradientZone::Blocked) {
      s.reservations.emplace(reservation, reserved);
      return SettleOutcome{false, blocked("estimated cost reaches a blocked envelope zone", l, 1.0 - l)};
    }
    s.financial_consumed = add(s.financial_consumed, cost);
    s.history.push_back(std::move(entry));
    const std::uint64_t c = committed(s);
    const double v = limit == 0 ? (c > 0 ? kInfinity : 0.0) : ratio(c, limit);
    return SettleOutcome{true, verdict_for(s, v)};
  }
  // The reservation has been released by now, and no financial cost is booked in its place.
  if (entry.dimension == "operational") s.operational_count = add(s.operational_count, 1);
  s.history.push_back(std::move(entry));
  return SettleOutcome{true, {EnvelopeVerdict::Approved{usage_locked(s), GradientZone::AutoApproved}}};
}

Result<void, EnvelopeTrackerError> EnvelopeTracker::allocate_to_child(core::Uuid child, std::uint64_t amount) {
  if (amount == 0) return unexpected(EnvelopeTrackerError::of(TrackerKind::ZeroAllocation));
  std::unique_lock lock(mu_);
  // A child can hold one allocation at a time; its id can be used again after a reclaim.
  if (state_.children.contains(child)) return unexpected(EnvelopeTrackerError::about(TrackerKind::DuplicateChild, child));
  if (financial_limit_) {
    const std::uint64_t free = available(state_);
    if (free < amount) return unexpected(EnvelopeTrackerError::amounts(TrackerKind::InsufficientBudget, amount, free));
  }
  state_.children.emplace(child, amount);
  return {};
}

// The conversion can round a tiny amount to 0: 0.0000001 dollars is 0.1 microdollars, which then
// fails as ZeroAllocation.
Result<void, EnvelopeTrackerError> EnvelopeTracker::allocate_to_child_dollars(core::Uuid child, double dollars) {
  auto micro = dollars_to_microdollars(dollars, TrackerKind::NonFiniteAllocation);
  if (!micro) return unexpected(micro.error());
  return allocate_to_child(child, *micro);
}

Result<ReclaimResult, EnvelopeTrackerError> EnvelopeTracker::reclaim(core::Uuid child, std::uint64_t consumed) {
  std::unique_lock lock(mu_);
  State& s = state_;
  auto it = s.children.find(child);
  if (it == s.children.end()) return unexpected(EnvelopeTrackerError::about(TrackerKind::UnknownChild, child));
  const std::uint64_t allocated = it->second;
  // Checked before any change, so a refused reclaim leaves the allocation in place. It also keeps
  // the subtraction below from wrapping.
  if (consumed > allocated) {
    return unexpected(EnvelopeTrackerError::amounts(TrackerKind::ChildOverconsumed, consumed, allocated, child));
  }
  s.children.erase(it);
  // Replaces the allocation by what was really spent: for 500 allocated and 200 consumed, the
  // commitments fall by 300.
  s.child_consumed = add(s.child_consumed, consumed);
  // Budget came back: the remembered zone no longer describes the usage.
  if (consumed != allocated) s.zones.erase(std::string(kFinancial));
  return ReclaimResult{child, allocated - consumed, consumed, allocated};
}

// Returns a copy made under the lock, as a reference would let callers read the vector while
// another thread appends to it.
std::vector<CostEntry> EnvelopeTracker::cost_history() const {
  std::shared_lock lock(mu_);
  return state_.history;
}

}  // namespace verided::pellix::l3
