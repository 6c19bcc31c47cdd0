// EnvelopeTracker: the running financial budget of one agent or plan against its constraint
// envelope's `max_cost_per_session`. Recorded costs are answered by gradient zone (approved,
// held or blocked); costs can be reserved before an action and settled after it; budget can
// be allocated to children and reclaimed when they finish.
//
// Only the financial dimension is limited; "operational" and "temporal" costs are kept in
// the history (an operational one counts an action) and are always unbounded. Amounts are
// microdollars; sums saturate. Thread-safe: one reader-writer lock, readers share it and
// every change holds it exclusively for its whole duration. Share it by shared_ptr.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "dravel/constraint_envelope.hpp"
#include "pellix/l3/envelope_tracker_error.hpp"
#include "pellix/l3/gradient.hpp"

namespace verided::pellix::l3 {

struct CostEntry {
  std::string action;
  std::string dimension;  // "financial", "operational" or "temporal"
  std::uint64_t cost_microdollars = 0;
  core::Uuid agent_instance_id;
  std::unordered_map<std::string, core::json::Json> metadata;
  core::UtcNanos timestamp{};

  // Stamped now.
  static CostEntry make(std::string action, std::string dimension, std::uint64_t cost, core::Uuid agent);
};

struct CostEstimate {
  std::string action;
  std::unordered_map<std::string, std::uint64_t> dimension_costs;  // only "financial" is consulted
  std::unordered_map<std::string, core::json::Json> metadata;
  std::uint64_t estimated_cost_microdollars = 0;
  core::Uuid agent_instance_id;
};

struct DimensionUsage {
  std::optional<double> financial_pct;  // absent when unbounded
  std::optional<double> operational_pct;
  std::optional<double> temporal_pct;
  std::map<std::string, double> per_dimension;
  GradientZone highest_zone = GradientZone::AutoApproved;
  friend bool operator==(const DimensionUsage&, const DimensionUsage&) = default;
};

struct BudgetRemaining {
  std::optional<std::uint64_t> financial_remaining_microdollars;
  std::optional<std::uint64_t> temporal_remaining_secs;
  std::optional<std::uint64_t> actions_remaining;
  std::map<std::string, std::uint64_t> per_dimension;
};

struct ReclaimResult {
  core::Uuid child_id;
  std::uint64_t reclaimed = 0;
  std::uint64_t consumed = 0;
  std::uint64_t allocated = 0;
};

struct EnvelopeVerdict {
  struct Approved {
    DimensionUsage usage;
    GradientZone zone = GradientZone::AutoApproved;  // AutoApproved or Flagged
  };
  struct Held {
    std::string dimension;
    double usage = 0;
    double threshold = 0;
    core::Uuid hold_id;
  };
  struct Blocked {
    std::string dimension;
    std::string reason;
    double requested = 0;
    double available = 0;
  };
  std::variant<Approved, Held, Blocked> value;

  bool is_approved() const { return std::holds_alternative<Approved>(value); }
  bool is_held() const { return std::holds_alternative<Held>(value); }
  bool is_blocked() const { return std::holds_alternative<Blocked>(value); }
};

struct SettleOutcome {
  bool settled = true;  // false: refused, the reservation stays and nothing was recorded
  EnvelopeVerdict verdict;
};

// Blocked at 1.0 or more (and for a NaN fraction); else Held, Flagged, AutoApproved at or
// above their thresholds.
GradientZone plain_zone(double fraction, const DimensionGradient& thresholds);

// Dollars to microdollars, rounding halves away from zero; refuses non-finite and negative
// amounts (`non_finite`, carrying the dollars) and products of 2^64 or more (AmountOutOfRange).
Result<std::uint64_t, EnvelopeTrackerError> dollars_to_microdollars(double dollars,
                                                                    EnvelopeTrackerError::Kind non_finite);

class EnvelopeTracker {
 public:
  // Validates the gradient and converts the envelope's session limit.
  static Result<EnvelopeTracker, EnvelopeTrackerError> create(dravel::ConstraintEnvelope envelope,
                                                              PlanGradient gradient);

  EnvelopeTracker(EnvelopeTracker&& other) noexcept;

  Result<EnvelopeVerdict, EnvelopeTrackerError> record_consumption(CostEntry entry);
  bool can_afford(const CostEstimate& estimate) const;
  DimensionUsage usage_pct() const;
  BudgetRemaining remaining() const;
  Result<core::Uuid, EnvelopeTrackerError> reserve(std::uint64_t amount);
  Result<SettleOutcome, EnvelopeTrackerError> settle_reservation(core::Uuid reservation, CostEntry entry,
                                                                 bool refuse_blocked);
  Result<void, EnvelopeTrackerError> allocate_to_child(core::Uuid child, std::uint64_t amount);
  Result<void, EnvelopeTrackerError> allocate_to_child_dollars(core::Uuid child, double dollars);
  Result<ReclaimResult, EnvelopeTrackerError> reclaim(core::Uuid child, std::uint64_t consumed);
  std::vector<CostEntry> cost_history() const;

  const std::optional<std::uint64_t>& financial_limit() const { return financial_limit_; }
  const dravel::ConstraintEnvelope& envelope() const { return envelope_; }
  const PlanGradient& gradient() const { return gradient_; }
  core::UtcNanos created_at() const { return created_at_; }

 private:
  struct State {
    std::vector<CostEntry> history;
    std::map<core::Uuid, std::uint64_t> children;
    std::map<std::string, GradientZone> zones;
    std::map<core::Uuid, std::uint64_t> reservations;
    std::uint64_t financial_consumed = 0;
    std::uint64_t operational_count = 0;
    std::uint64_t child_consumed = 0;
  };

  EnvelopeTracker(dravel::ConstraintEnvelope envelope, PlanGradient gradient, std::optional<std::uint64_t> limit);

  std::uint64_t committed(const State& s) const;
  std::uint64_t available(const State& s) const;
  DimensionUsage usage_locked(const State& s) const;
  GradientZone hysteresis_zone(const State& s, double fraction) const;
  EnvelopeVerdict verdict_for(State& s, double fraction);

  dravel::ConstraintEnvelope envelope_;
  PlanGradient gradient_;
  DimensionGradient financial_thresholds_;
  std::optional<std::uint64_t> financial_limit_;
  core::UtcNanos created_at_{};
  mutable std::shared_mutex mu_;
  State state_;
};

}  // namespace verided::pellix::l3
