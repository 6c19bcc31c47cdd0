/*
 * Books dollar amounts against a limit held in microdollars. A method that takes dollars converts
 * them first, so a refused amount returns before a counter or the log is touched; where a counter
 * changes, a compare-and-swap loop does it, and append then logs the event under the lock.
 * consume_remainder takes no amount and closes the gap to the total. The queries load the total
 * before the consumed amount, and the helpers cope with a consumed amount above the total they
 * were given.
 */
#include "pellix/agents/governance/governance_budget_tracker.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "core/text_forms.hpp"
#include "pellix/agents/governance/internal/utc_now.hpp"
#include "pellix/l3/envelope_tracker.hpp"

namespace verided::pellix::agents {

namespace {

using TrackerKind = l3::EnvelopeTrackerError::Kind;

// Adds the dimension to the conversion's own error, so the caller learns which booking was refused
// as well as why.
Result<std::uint64_t, BudgetBookingError> booking_microdollars(std::string_view dimension, double amount_usd) {
  auto micro = l3::dollars_to_microdollars(amount_usd, TrackerKind::NonFiniteAllocation);
  if (!micro) return unexpected(BudgetBookingError{std::string(dimension), std::move(micro.error())});
  return *micro;
}

// A total of 0 answers 0 instead of dividing by it, and the saturating subtraction keeps a
// consumed amount above the total from wrapping. For 10,000,000 total and 4,000,000 consumed the
// result is 60.
double remaining_percent(std::uint64_t total, std::uint64_t consumed) {
  if (total == 0) return 0.0;
  const std::uint64_t left = core::saturating_sub(total, consumed);
  return static_cast<double>(left) / static_cast<double>(total) * 100.0;
}

// Bounds are tested from the highest down and belong to the stricter zone: of 10,000,000, a spend
// of 8,000,000 is "flagged" and 9,500,000 is "held". The first test also keeps a total of 0 out of
// the division.
std::string_view spend_zone(std::uint64_t total, std::uint64_t consumed) {
  if (total == 0 || consumed >= total) return "blocked";
  const double used = static_cast<double>(consumed) / static_cast<double>(total);
  if (used >= 0.95) return "held";
  if (used >= 0.8) return "flagged";
  if (used >= 0.6) return "warning";
  return "normal";
}

}  // namespace

std::string_view BudgetEventType::name() const {
  switch (kind) {
    case Kind::Allocation: return "allocation";
    case Kind::Consumption: return "consumption";
    case Kind::Reclamation: return "reclamation";
    case Kind::WarningTriggered: return "warning_triggered";
  }
  // Reached only if kind holds a value outside the enumerators.
  return "allocation";
}

std::string BudgetBookingError::message() const {
  return fmt::format("{}: {} is not a representable budget amount: {}", dimension,
                     core::text_forms::float_display(reason.a), reason.message());
}

// The caller reads the clock before this lock is taken, so concurrent bookings can be appended out
// of timestamp order.
void GovernanceBudgetTracker::append(std::string_view dimension, BudgetEventType::Kind kind, std::uint64_t amount,
                                     std::optional<core::Uuid> agent_id, core::UtcNanos at) {
  std::unique_lock lock(events_mu_);
  events_.push_back(BudgetEvent{std::string(dimension), BudgetEventType{kind, {}}, amount, at, agent_id});
}

Result<void, BudgetBookingError> GovernanceBudgetTracker::record_allocation(std::string_view dimension,
                                                                            double amount_usd,
                                                                            std::optional<core::Uuid> agent_id) {
  auto micro = booking_microdollars(dimension, amount_usd);
  if (!micro) return unexpected(std::move(micro.error()));
  std::uint64_t total = total_.load(std::memory_order_acquire);
  // A failed exchange loads the current total into the local variable, so the sum is rebuilt from
  // it and a concurrent allocation is kept.
  while (!total_.compare_exchange_weak(total, core::saturating_add(total, *micro), std::memory_order_acq_rel)) {
  }
  append(dimension, BudgetEventType::Kind::Allocation, *micro, agent_id, detail::governance_utc_now());
  return {};
}

Result<void, BudgetBookingError> GovernanceBudgetTracker::log_allocation(std::string_view dimension, double amount_usd,
                                                                         std::optional<core::Uuid> agent_id) {
  auto micro = booking_microdollars(dimension, amount_usd);
  if (!micro) return unexpected(std::move(micro.error()));
  append(dimension, BudgetEventType::Kind::Allocation, *micro, agent_id, detail::governance_utc_now());
  return {};
}

Result<ConsumptionOutcome, BudgetBookingError> GovernanceBudgetTracker::record_consumption(
    std::string_view dimension, double amount_usd, std::optional<core::Uuid> agent_id) {
  auto micro = booking_microdollars(dimension, amount_usd);
  if (!micro) return unexpected(std::move(micro.error()));
  const std::uint64_t amount = *micro;
  std::uint64_t consumed = consumed_.load(std::memory_order_acquire);
  for (;;) {
    // Read again on each turn, so an allocation made while this loop retries counts towards the
    // limit.
    const std::uint64_t total = total_.load(std::memory_order_acquire);
    const std::uint64_t next = core::saturating_add(consumed, amount);
    // With total 1,000,000 and consumed 900,000, a request for 200,000 is turned down with 100,000
    // available, while 100,000 reaches the total exactly and is booked.
    if (next > total) {
      return ConsumptionOutcome{false, 0, amount, core::saturating_sub(total, consumed)};
    }
    if (consumed_.compare_exchange_weak(consumed, next, std::memory_order_acq_rel)) break;
  }
  append(dimension, BudgetEventType::Kind::Consumption, amount, agent_id, detail::governance_utc_now());
  return ConsumptionOutcome{true, amount, 0, 0};
}

std::uint64_t GovernanceBudgetTracker::consume_remainder(std::string_view dimension,
                                                        std::optional<core::Uuid> agent_id) {
  std::uint64_t consumed = consumed_.load(std::memory_order_acquire);
  std::uint64_t added = 0;
  for (;;) {
    const std::uint64_t total = total_.load(std::memory_order_acquire);
    // Nothing left means no event is logged either, unlike a reclamation of 0.
    if (consumed >= total) return 0;
    added = total - consumed;
    // Swaps in the total itself, and only if consumed is still the value that added was computed
    // from, so the logged amount matches the change.
    if (consumed_.compare_exchange_weak(consumed, total, std::memory_order_acq_rel)) break;
  }
  append(dimension, BudgetEventType::Kind::Consumption, added, agent_id, detail::governance_utc_now());
  return added;
}

Result<std::uint64_t, BudgetBookingError> GovernanceBudgetTracker::record_reclamation(
    std::string_view dimension, double amount_usd, std::optional<core::Uuid> agent_id) {
  auto micro = booking_microdollars(dimension, amount_usd);
  if (!micro) return unexpected(std::move(micro.error()));
  std::uint64_t consumed = consumed_.load(std::memory_order_acquire);
  std::uint64_t taken = 0;
  do {
    // Capping at consumed keeps the unsigned subtraction from wrapping: reclaiming 500,000 from
    // 300,000 takes 300,000 and leaves 0. The cap is worked out again after each failed exchange.
    taken = std::min(consumed, *micro);
  } while (!consumed_.compare_exchange_weak(consumed, consumed - taken, std::memory_order_acq_rel));
  append(dimension, BudgetEventType::Kind::Reclamation, taken, agent_id, detail::governance_utc_now());
  return taken;
}

void GovernanceBudgetTracker::reset() {
  std::unique_lock lock(events_mu_);
  // The lock guards the log alone; total_consumed reads the atomic without it.
  consumed_.store(0, std::memory_order_release);
  events_.clear();
}

std::vector<BudgetEvent> GovernanceBudgetTracker::events() const {
  std::shared_lock lock(events_mu_);
  return events_;
}

double GovernanceBudgetTracker::remaining_pct() const { return remaining_percent(total_allocated(), total_consumed()); }

bool GovernanceBudgetTracker::is_exhausted() const {
  const std::uint64_t total = total_allocated();
  return total == 0 || total_consumed() >= total;
}

// Loads each counter once and derives zone, percentage and flag from that pair, so the fields
// agree with one another even while bookings go on. The zone "blocked" covers the same cases as
// is_exhausted().
GovernanceBudgetSnapshot GovernanceBudgetTracker::snapshot() const {
  const std::uint64_t total = total_allocated();
  const std::uint64_t consumed = total_consumed();
  const std::string_view zone = spend_zone(total, consumed);
  GovernanceBudgetSnapshot snap;
  snap.dimensions.push_back(DimensionSnapshot{"financial", std::string(zone), static_cast<double>(total) / 1'000'000.0,
                                              static_cast<double>(consumed) / 1'000'000.0,
                                              remaining_percent(total, consumed)});
  snap.total_cost_microdollars = consumed;
  snap.timestamp = detail::governance_utc_now();
  snap.is_exhausted = zone == "blocked";
  return snap;
}

}  // namespace verided::pellix::agents
