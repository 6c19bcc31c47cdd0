// MonitorResult: what a plan monitor run hands back (the plan it ran, its event log, an
// optional error text, the recovery cycles it used) and the run's outcome, derived on demand
// by replaying the log against the plan.
//
// The derivation checks that the record is a consistent account of one way a run can end
// (exactly one terminal event, last; node histories that are legal; results that name the
// completed nodes and only them). It says nothing of where the record came from, nor whether
// the objective was really achieved: callers read the outcome's status, not the raw flag.
//
// Immutable values; derivations may run concurrently.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "pellix/agents/monitor/monitor_events.hpp"
#include "pellix/agents/records/composed_plan.hpp"

namespace verided::pellix::agents {

enum class UndeterminedReason : std::uint8_t {
  EmptyPlan,
  MissingTerminal,
  ConflictingTerminals,
  InvalidNodeEvidence,
  InvalidOutputEvidence,
  UnappliedRecovery,
};
// "empty_plan", "missing_terminal", ...
std::string_view undetermined_reason_name(UndeterminedReason reason);

struct MonitorOutcome {
  struct Completed {
    core::json::Json results;
    std::uint64_t completed_nodes = 0;
    std::uint64_t skipped_nodes = 0;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct Failed {
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Refused {
    RefusalReason reason;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Held {
    HeldReason reason;
    friend bool operator==(const Held&, const Held&) = default;
  };
  struct Undetermined {
    UndeterminedReason reason = UndeterminedReason::EmptyPlan;
    friend bool operator==(const Undetermined&, const Undetermined&) = default;
  };
  std::variant<Completed, Failed, Refused, Held, Undetermined> value;

  // "completed", "failed", "refused", "held", "undetermined".
  std::string_view status() const;
  bool is_completed() const { return std::holds_alternative<Completed>(value); }
  // The outcome as a JSON value (an object; its members sort by key when written).
  core::json::Json to_json() const;
  // The same outcome as text with `status` first and the members in their listed order.
  std::string to_json_text() const;
  friend bool operator==(const MonitorOutcome&, const MonitorOutcome&) = default;
};

// A node's state while the log is replayed.
enum class ReplayState : std::uint8_t { Pending, Running, Failed, Completed, Skipped };

struct ReplayEntry {
  bool optional = false;
  ReplayState state = ReplayState::Pending;
};
using NodeReplayTable = std::map<std::string, ReplayEntry, std::less<>>;

// The three read-only tests the derivation of a completed run makes.
namespace outcome_predicates {
// Whether some recovery_proposed event has a cycle outside `applied_cycles`.
bool any_unlisted_recovery(std::span<const MonitorEvent> events, std::span<const std::uint32_t> applied_cycles);
// The same walk from a cursor over the log: `remaining` is left after the event that
// decided (empty when none did), so a caller can go on from there.
bool any_unlisted_recovery_from(std::span<const MonitorEvent>& remaining,
                                std::span<const std::uint32_t> applied_cycles);
// Whether some node is in a state other than completed or skipped.
bool any_state_outside_done(const NodeReplayTable& table);
// Whether some key is not a node in state completed.
bool any_key_not_completed(const core::json::JsonObject& results, const NodeReplayTable& table);
}  // namespace outcome_predicates

class MonitorResult {
 public:
  // `success` is fixed here: whether the derived outcome is Completed.
  MonitorResult(ComposedPlan plan, std::vector<MonitorEvent> events, std::optional<std::string> error,
                std::uint32_t recovery_cycles);

  const ComposedPlan& plan() const { return plan_; }
  const std::vector<MonitorEvent>& events() const { return events_; }
  const std::optional<std::string>& error() const { return error_; }
  std::uint32_t recovery_cycles() const { return recovery_cycles_; }
  bool success() const { return success_; }
  std::size_t event_count() const { return events_.size(); }

  // Recomputed on every call; never fails.
  MonitorOutcome outcome() const;
  core::json::Json outcome_json() const { return outcome().to_json(); }
  std::string outcome_json_text() const { return outcome().to_json_text(); }
  std::string events_json() const { return agents::events_json(events_); }
  // "OrchMonitorResult(success={}, events={}, recovery_cycles={})".
  std::string repr() const;

 private:
  ComposedPlan plan_;
  std::vector<MonitorEvent> events_;
  std::optional<std::string> error_;
  std::uint32_t recovery_cycles_ = 0;
  bool success_ = false;
};

}  // namespace verided::pellix::agents
