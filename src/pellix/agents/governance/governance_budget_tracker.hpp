// GovernanceBudgetTracker: the money account of governed orchestration. A total allocation
// and a consumed amount in whole microdollars, an event log of every booking and a
// point-in-time snapshot that places the spend in a zone.
//
// Amounts come in as dollars and become microdollars by rounding amount x 1,000,000, halves
// away from zero; no number, infinities, negative amounts (negative zero aside) and amounts
// of 2^64 microdollars or more are refused with a booking error and change nothing.
//
// Consumption never moves the consumed amount past the total: a spend that would is answered
// as the would-exceed outcome (not an error) and is neither added nor logged. The total
// saturates at 2^64 - 1 microdollars.
//
// log_allocation books an Allocation event without raising the total: the plan monitor
// records each node's share of the budget that way, since the share is a slice of the
// budget already allocated, and adding it would inflate the limit with every run.
//
// The account itself stops nothing: an exhausted budget makes the plan monitor warn
// (`budget_warning` and an audit record) while the hard stop is the node-entry hook's, and
// the monitor books consumption only for failed nodes, a fixed 1,000 microdollars each; LLM
// spend is not measured here.
//
// Thread safety: shared by handle and callable from any thread. Total and consumed are
// atomics changed by compare-and-swap, so no booking is lost and concurrent consumptions
// never overshoot the total together; the log has its own reader-writer lock. An event is
// appended after its counter changed, so under concurrency the log order may differ from
// the order of the counter updates.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/l3/envelope_tracker_error.hpp"

namespace verided::pellix::agents {

struct BudgetEventType {
  enum class Kind : std::uint8_t { Allocation, Consumption, Reclamation, WarningTriggered };
  Kind kind = Kind::Allocation;
  std::string zone;  // WarningTriggered only

  // "allocation", "consumption", "reclamation", "warning_triggered".
  std::string_view name() const;
  friend bool operator==(const BudgetEventType&, const BudgetEventType&) = default;
};

struct BudgetEvent {
  std::string dimension;
  BudgetEventType event_type;
  std::uint64_t amount_microdollars = 0;
  core::UtcNanos timestamp{};
  std::optional<core::Uuid> agent_id;
  friend bool operator==(const BudgetEvent&, const BudgetEvent&) = default;
};

// A refused dollar amount: the dimension it was booked under and why, rendered
// "{dimension}: {amount} is not a representable budget amount: {reason}".
struct BudgetBookingError {
  std::string dimension;
  l3::EnvelopeTrackerError reason;  // NonFiniteAllocation or AmountOutOfRange, with the dollars

  std::string message() const;
  friend bool operator==(const BudgetBookingError&, const BudgetBookingError&) = default;
};

struct ConsumptionOutcome {
  bool within_budget = true;
  std::uint64_t booked = 0;     // within budget: the microdollars added
  std::uint64_t requested = 0;  // would exceed: the microdollars asked for
  std::uint64_t available = 0;  // would exceed: total - consumed, at least 0
  friend bool operator==(const ConsumptionOutcome&, const ConsumptionOutcome&) = default;
};

struct DimensionSnapshot {
  std::string name;
  std::string zone;  // "normal", "warning", "flagged", "held", "blocked"
  double allocated = 0;  // dollars
  double consumed = 0;   // dollars
  double remaining_pct = 0;
};

struct GovernanceBudgetSnapshot {
  std::vector<DimensionSnapshot> dimensions;
  std::uint64_t total_cost_microdollars = 0;
  core::UtcNanos timestamp{};
  bool is_exhausted = false;
};

class GovernanceBudgetTracker {
 public:
  explicit GovernanceBudgetTracker(std::uint64_t total_microdollars) : total_(total_microdollars) {}
  GovernanceBudgetTracker(const GovernanceBudgetTracker&) = delete;
  GovernanceBudgetTracker& operator=(const GovernanceBudgetTracker&) = delete;

  // Adds the amount to the total and logs an Allocation event (an allocation of 0 too).
  Result<void, BudgetBookingError> record_allocation(std::string_view dimension, double amount_usd,
                                                     std::optional<core::Uuid> agent_id = std::nullopt);
  // Logs an Allocation event of the amount; the total stays as it is.
  Result<void, BudgetBookingError> log_allocation(std::string_view dimension, double amount_usd,
                                                  std::optional<core::Uuid> agent_id = std::nullopt);
  // Adds the amount to consumed and logs a Consumption event unless consumed would pass the
  // total (reaching it exactly is fine).
  Result<ConsumptionOutcome, BudgetBookingError> record_consumption(std::string_view dimension, double amount_usd,
                                                                    std::optional<core::Uuid> agent_id = std::nullopt);
  // Books what is left of the total (total - consumed, at least 0) and logs it as a
  // Consumption event, so that the account ends fully consumed; answers the microdollars
  // booked. For a spend past the total that must still stop the next one.
  std::uint64_t consume_remainder(std::string_view dimension, std::optional<core::Uuid> agent_id = std::nullopt);
  // Takes up to the amount back from consumed and logs a Reclamation event of what it took
  // (0 too); answers that.
  Result<std::uint64_t, BudgetBookingError> record_reclamation(std::string_view dimension, double amount_usd,
                                                               std::optional<core::Uuid> agent_id = std::nullopt);
  // Consumed to 0 and the log emptied; the total is kept.
  void reset();

  std::vector<BudgetEvent> events() const;
  GovernanceBudgetSnapshot snapshot() const;

  std::uint64_t total_allocated() const { return total_.load(std::memory_order_acquire); }
  std::uint64_t total_consumed() const { return consumed_.load(std::memory_order_acquire); }
  // (total - consumed, at least 0) / total x 100; 0 when the total is 0.
  double remaining_pct() const;
  // The total is 0 or fully consumed.
  bool is_exhausted() const;

 private:
  void append(std::string_view dimension, BudgetEventType::Kind kind, std::uint64_t amount,
              std::optional<core::Uuid> agent_id, core::UtcNanos at);

  mutable std::shared_mutex events_mu_;
  std::vector<BudgetEvent> events_;
  std::atomic<std::uint64_t> total_;
  std::atomic<std::uint64_t> consumed_{0};
};

}  // namespace verided::pellix::agents
