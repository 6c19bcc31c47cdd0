// The plan monitor's event log: one entry per step a run took, in emission order, and the
// reasons a run was held or refused. The log is the evidence a run's outcome is derived from
// (outcome.hpp), so its JSON form is fixed: one object per event, `type` first, then the
// kind's members in their declared order, no whitespace.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/planning/node_outcome.hpp"
#include "pellix/agents/records/governance_snapshot.hpp"
#include "pellix/l3/gradient.hpp"

namespace verided::pellix::agents {

// Why an execution did not resolve: the failure kinds of node outcome binding, one list.
using UnresolvedCause = NodeFailureKind;

// What a retried execution's effect had become: applied already, or not reconciled.
enum class RecoveryEffect : std::uint8_t { Applied, Unreconciled };
// "applied", "unreconciled".
std::string_view recovery_effect_name(RecoveryEffect effect);

enum class RefusalCode : std::uint8_t { NodeEntryDenied, GradientBlocked };
// "node_entry_denied", "gradient_blocked".
std::string_view refusal_code_name(RefusalCode code);

// A plain struct with an enum suffices here, unlike the variant in HeldReason, because both
// refusal codes carry the same single detail, the node id.
struct RefusalReason {
  // A default-built reason already reads as node_entry_denied, so code has to be set explicitly
  // for a gradient refusal.
  RefusalCode code = RefusalCode::NodeEntryDenied;
  std::string node_id;
  friend bool operator==(const RefusalReason&, const RefusalReason&) = default;
};

// Why a run stopped without finishing and without failing; `code` is the tag.
struct HeldReason {
  // As the first alternative, this is what a default-built HeldReason holds, with an empty node
  // id.
  struct ExecutionUnresolved {
    static constexpr std::string_view kCode = "execution_unresolved";
    std::string node_id;
    // Written under the key "reason" by its wire name, not as a number.
    UnresolvedCause reason = UnresolvedCause::ReceiptBindingMismatch;
    friend bool operator==(const ExecutionUnresolved&, const ExecutionUnresolved&) = default;
  };
  // Records how far recovery got: the cycle and the number of actions. Cycle 1 with two actions on
  // node "n1" gives {"code":"recovery_not_applied","node_id":"n1","cycle":1,"action_count":2}.
  struct RecoveryNotApplied {
    static constexpr std::string_view kCode = "recovery_not_applied";
    std::string node_id;
    std::uint32_t cycle = 0;
    std::uint64_t action_count = 0;
    friend bool operator==(const RecoveryNotApplied&, const RecoveryNotApplied&) = default;
  };
  // Carries the same members as RecoveryRefusedByEffect except for the effect, so a reader should
  // tell the two apart by code.
  struct RecoveryUnsupported {
    static constexpr std::string_view kCode = "recovery_unsupported";
    std::string node_id;
    // Free text that goes out as given apart from JSON escaping; it is not checked against a list
    // of kinds.
    std::string action_kind;
    friend bool operator==(const RecoveryUnsupported&, const RecoveryUnsupported&) = default;
  };
  struct RecoveryRefusedByEffect {
    static constexpr std::string_view kCode = "recovery_refused_by_effect";
    std::string node_id;
    std::string action_kind;
    // Defaults to Applied, so whoever builds this reason must set it when the effect was not
    // reconciled.
    RecoveryEffect effect = RecoveryEffect::Applied;
    friend bool operator==(const RecoveryRefusedByEffect&, const RecoveryRefusedByEffect&) = default;
  };
  using Variant = std::variant<ExecutionUnresolved, RecoveryNotApplied, RecoveryUnsupported, RecoveryRefusedByEffect>;
  // The held type is the code. There is no separate code field that could disagree with the
  // details.
  Variant value;

  std::string_view code() const;
  // The reference points into the held alternative, so it lasts no longer than this object and
  // ends when another alternative is assigned to value.
  const std::string& node_id() const;
  // Reasons of different kinds are unequal even when node id and action kind match, since the
  // variant compares its alternative first.
  friend bool operator==(const HeldReason&, const HeldReason&) = default;
};

// The event kinds, in declaration order; each names its `type`.
namespace monitor_event {
// An event kind needs three things to work in MonitorEvent: a kType constant, a place in the
// variant and a write_members overload. Leaving out the constant or the overload of a listed kind
// stops the build.
struct DecompositionStarted {
  static constexpr std::string_view kType = "decomposition_started";
  std::string objective;
  friend bool operator==(const DecompositionStarted&, const DecompositionStarted&) = default;
};
struct SubtasksProduced {
  static constexpr std::string_view kType = "subtasks_produced";
  std::uint64_t count = 0;
  friend bool operator==(const SubtasksProduced&, const SubtasksProduced&) = default;
};
// The two counts are kept apart and no total is written, so a reader who wants one has to add
// them.
struct SpecsDesigned {
  static constexpr std::string_view kType = "specs_designed";
  std::uint64_t spawn_count = 0;
  std::uint64_t inline_count = 0;
  friend bool operator==(const SpecsDesigned&, const SpecsDesigned&) = default;
};
struct PlanComposed {
  static constexpr std::string_view kType = "plan_composed";
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  friend bool operator==(const PlanComposed&, const PlanComposed&) = default;
};
// Has the same shape as NodeCompleted and NodeSkipped. They are separate types because the type
// alone selects the wire name.
struct NodeStarted {
  static constexpr std::string_view kType = "node_started";
  std::string node_id;
  friend bool operator==(const NodeStarted&, const NodeStarted&) = default;
};
struct NodeCompleted {
  static constexpr std::string_view kType = "node_completed";
  std::string node_id;
  friend bool operator==(const NodeCompleted&, const NodeCompleted&) = default;
};
// Not a terminal event: further events may follow it in a log, and a failed run is marked by
// PlanFailed instead.
struct NodeFailed {
  static constexpr std::string_view kType = "node_failed";
  std::string node_id;
  std::string error;
  friend bool operator==(const NodeFailed&, const NodeFailed&) = default;
};
struct GradientClassified {
  static constexpr std::string_view kType = "gradient_classified";
  std::string node_id;
  // Holds a zone despite its name. The default is AutoApproved, so a classification that is not
  // filled in looks like an approval.
  l3::GradientZone action = l3::GradientZone::AutoApproved;
  friend bool operator==(const GradientClassified&, const GradientClassified&) = default;
};
struct RecoveryStarted {
  static constexpr std::string_view kType = "recovery_started";
  std::uint32_t cycle = 0;
  std::string node_id;
  friend bool operator==(const RecoveryStarted&, const RecoveryStarted&) = default;
};
// Matches RecoveryProposed member for member; on the wire only "type" separates the two, so a
// reader must not go by the members.
struct RecoveryCompleted {
  static constexpr std::string_view kType = "recovery_completed";
  std::uint32_t cycle = 0;
  std::uint64_t action_count = 0;
  friend bool operator==(const RecoveryCompleted&, const RecoveryCompleted&) = default;
};
struct RecoveryProposed {
  static constexpr std::string_view kType = "recovery_proposed";
  std::uint32_t cycle = 0;
  std::uint64_t action_count = 0;
  friend bool operator==(const RecoveryProposed&, const RecoveryProposed&) = default;
};
// Splits a cycle's actions into applied and held. Cycle 1 with two applied and none held gives
// {"type":"recovery_applied","cycle":1,"applied_count":2,"held_count":0}.
struct RecoveryApplied {
  static constexpr std::string_view kType = "recovery_applied";
  std::uint32_t cycle = 0;
  std::uint64_t applied_count = 0;
  std::uint64_t held_count = 0;
  friend bool operator==(const RecoveryApplied&, const RecoveryApplied&) = default;
};
struct NodeSkipped {
  static constexpr std::string_view kType = "node_skipped";
  std::string node_id;
  friend bool operator==(const NodeSkipped&, const NodeSkipped&) = default;
};
// Terminal. The reason becomes a nested object with its own "code", so the event's "type" and the
// reason's tag do not collide.
struct PlanHeld {
  static constexpr std::string_view kType = "plan_held";
  HeldReason reason;
  friend bool operator==(const PlanHeld&, const PlanHeld&) = default;
};
struct PlanRefused {
  static constexpr std::string_view kType = "plan_refused";
  RefusalReason reason;
  friend bool operator==(const PlanRefused&, const PlanRefused&) = default;
};
struct PlanCompleted {
  static constexpr std::string_view kType = "plan_completed";
  // Any JSON value is accepted here. It is written by the core writer, so the keys of its objects
  // come out sorted, unlike the event's own members.
  core::json::Json results;
  friend bool operator==(const PlanCompleted&, const PlanCompleted&) = default;
};
struct PlanFailed {
  static constexpr std::string_view kType = "plan_failed";
  // Plain text here, while "reason" is an object in PlanHeld and PlanRefused. A reader has to look
  // at "type" before parsing this member.
  std::string reason;
  friend bool operator==(const PlanFailed&, const PlanFailed&) = default;
};
struct BudgetWarning {
  static constexpr std::string_view kType = "budget_warning";
  std::string dimension;
  // Has no range check. A NaN makes the event unequal to itself under the defaulted comparison,
  // and it is written as null, so the value cannot be read back from the log.
  double usage_pct = 0;
  std::string zone;
  friend bool operator==(const BudgetWarning&, const BudgetWarning&) = default;
};
struct GovernanceCascade {
  static constexpr std::string_view kType = "governance_cascade";
  core::Uuid source_agent;
  std::uint64_t affected_count = 0;
  std::string trigger;
  friend bool operator==(const GovernanceCascade&, const GovernanceCascade&) = default;
};
// Carries two different ids, that of the hold and that of the agent. Both have the same C++ type,
// so swapping them in an initializer goes unnoticed by the compiler.
struct GovernanceHold {
  static constexpr std::string_view kType = "governance_hold";
  core::Uuid held_id;
  core::Uuid agent_id;
  std::string node_id;
  friend bool operator==(const GovernanceHold&, const GovernanceHold&) = default;
};
struct GovernanceContextInjected {
  static constexpr std::string_view kType = "governance_context_injected";
  std::string node_id;
  GovernanceSnapshot snapshot;
  friend bool operator==(const GovernanceContextInjected&, const GovernanceContextInjected&) = default;
};
}  // namespace monitor_event

// Wraps exactly one event kind. Declaring the converting constructor removes the implicit default
// constructor, so an event cannot exist without a kind being chosen, and a vector of events cannot
// be grown with resize(n).
struct MonitorEvent {
  using Variant =
      std::variant<monitor_event::DecompositionStarted, monitor_event::SubtasksProduced, monitor_event::SpecsDesigned,
                   monitor_event::PlanComposed, monitor_event::NodeStarted, monitor_event::NodeCompleted,
                   monitor_event::NodeFailed, monitor_event::GradientClassified, monitor_event::RecoveryStarted,
                   monitor_event::RecoveryCompleted, monitor_event::RecoveryProposed, monitor_event::RecoveryApplied,
                   monitor_event::NodeSkipped, monitor_event::PlanHeld, monitor_event::PlanRefused,
                   monitor_event::PlanCompleted, monitor_event::PlanFailed, monitor_event::BudgetWarning,
                   monitor_event::GovernanceCascade, monitor_event::GovernanceHold,
                   monitor_event::GovernanceContextInjected>;
  Variant value;

  // Lets a kind be passed where an event is expected, for example when pushing a NodeStarted into
  // the log. The first condition leaves copying and moving to the ordinary constructors. The
  // second rejects unsuitable types at the call, before the variant's initialization is tried.
  template <class Kind>
    requires(!std::is_same_v<std::decay_t<Kind>, MonitorEvent> && std::is_constructible_v<Variant, Kind>)
  MonitorEvent(Kind kind) : value(std::move(kind)) {}  // NOLINT: implicit, each kind is an event

  // The kind's wire name ("decomposition_started", ...).
  std::string_view type() const;
  // plan_held, plan_refused, plan_completed or plan_failed.
  bool is_terminal() const;
  // Returns a fresh string for one event. To put several events into one buffer, use write_json,
  // as events_json does.
  std::string to_json() const;
  // An event has no timestamp or sequence number, so two starts of the same node compare equal.
  // Position in the log is what tells them apart.
  friend bool operator==(const MonitorEvent&, const MonitorEvent&) = default;
};

// Appends the event's object / the held reason's object (`code` first).
void write_json(std::string& out, const MonitorEvent& event);
// Appends without clearing the string, which lets PlanHeld embed the reason in the middle of its
// own object.
void write_json(std::string& out, const HeldReason& reason);

// The log as one JSON array text without whitespace.
std::string events_json(const std::vector<MonitorEvent>& events);

}  // namespace verided::pellix::agents
