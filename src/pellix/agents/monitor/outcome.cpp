/*
 * Turns an event log and its plan into one outcome, and the outcome into JSON.
 * MonitorResult::outcome() first tests the terminal event, then replays the node events through a
 * small state machine over a table built from the plan, and lets the terminal choose the branch; a
 * claimed completion must also pass the tests in outcome_predicates. The first test that fails
 * sets the Undetermined reason, so the order of the tests is part of the result. Nothing is cached
 * but the success flag, which the constructor takes from the same derivation.
 */
#include "pellix/agents/monitor/outcome.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "pellix/agents/monitor/internal/json_out.hpp"

namespace verided::pellix::agents {

namespace ev = monitor_event;
using core::json::Json;
using core::json::JsonObject;
using monitor_internal::JsonOut;

namespace {

// Indexed by the enum's numeric value, so the order must follow UndeterminedReason:
// InvalidNodeEvidence is 3 and picks the fourth name.
constexpr std::array<std::string_view, 6> kUndeterminedNames = {
    "empty_plan",           "missing_terminal",        "conflicting_terminals",
    "invalid_node_evidence", "invalid_output_evidence", "unapplied_recovery"};

MonitorOutcome undetermined(UndeterminedReason reason) { return {MonitorOutcome::Undetermined{reason}}; }

// The one terminal event, when it is the only one and the last.
enum class TerminalCheck { Missing, Conflicting, Ok };
TerminalCheck check_terminal(const std::vector<MonitorEvent>& events) {
  const auto terminals = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.is_terminal(); });
  // An empty log returns here, which is what makes back() below valid.
  if (terminals == 0) return TerminalCheck::Missing;
  // A single terminal must also close the log: PlanFailed followed by NodeStarted is Conflicting.
  if (terminals > 1 || !events.back().is_terminal()) return TerminalCheck::Conflicting;
  return TerminalCheck::Ok;
}

std::optional<NodeReplayTable> build_replay_table(const ComposedPlan& plan) {
  NodeReplayTable table;
  for (const auto& node : plan.nodes) table.emplace(node.node_id, ReplayEntry{node.optional, ReplayState::Pending});
  // emplace() ignores an id it already has, so duplicates show up as a smaller table: nodes a, b,
  // a give 2 entries against 3.
  if (table.size() != plan.nodes.size()) return std::nullopt;
  return table;
}

// The node an event moves and whether the move is legal; nothing for other kinds.
struct Move {
  // Borrowed from the event, so a Move is good only while the event log stays in place.
  const std::string* node_id;
  ReplayState to;
};
std::optional<Move> node_move(const MonitorEvent& event) {
  if (const auto* e = std::get_if<ev::NodeStarted>(&event.value)) return Move{&e->node_id, ReplayState::Running};
  if (const auto* e = std::get_if<ev::NodeCompleted>(&event.value)) return Move{&e->node_id, ReplayState::Completed};
  if (const auto* e = std::get_if<ev::NodeFailed>(&event.value)) return Move{&e->node_id, ReplayState::Failed};
  if (const auto* e = std::get_if<ev::NodeSkipped>(&event.value)) return Move{&e->node_id, ReplayState::Skipped};
  return std::nullopt;
}

bool legal(const ReplayEntry& entry, ReplayState to) {
  switch (to) {
    // A start is either the first one or a retry after a failure. Completed and Skipped lead
    // nowhere, so a finished node cannot move again.
    case ReplayState::Running: return entry.state == ReplayState::Pending || entry.state == ReplayState::Failed;
    case ReplayState::Completed:
    case ReplayState::Failed: return entry.state == ReplayState::Running;
    // Skipping takes both a failure and an optional node; a required node cannot be passed over.
    case ReplayState::Skipped: return entry.state == ReplayState::Failed && entry.optional;
    case ReplayState::Pending: return false;
  }
  return false;
}

// Applies the moves in log order: Started, Failed, Started, Completed is accepted, while Completed
// without a Started is not. On false the table is left partly updated and should be dropped.
bool replay(const std::vector<MonitorEvent>& events, NodeReplayTable& table) {
  for (const auto& event : events) {
    const auto move = node_move(event);
    if (!move) continue;
    const auto it = table.find(*move->node_id);
    // An id outside the plan is caught first, since legal() needs a real entry.
    if (it == table.end() || !legal(it->second, move->to)) return false;
    it->second.state = move->to;
  }
  return true;
}

MonitorOutcome completed_outcome(const std::vector<MonitorEvent>& events, const NodeReplayTable& table,
                                 const Json& results, std::size_t node_count) {
  std::vector<std::uint32_t> applied;
  for (const auto& event : events) {
    // An application that applied nothing does not vouch for its cycle.
    if (const auto* e = std::get_if<ev::RecoveryApplied>(&event.value); e && e->applied_count != 0) {
      applied.push_back(e->cycle);
    }
  }
  // With proposals in cycles 1 and 2 and only 1 in applied, cycle 2 is unlisted and the completion
  // is not accepted.
  if (outcome_predicates::any_unlisted_recovery(events, applied)) return undetermined(UndeterminedReason::UnappliedRecovery);
  if (outcome_predicates::any_state_outside_done(table)) return undetermined(UndeterminedReason::InvalidNodeEvidence);
  const auto completed = static_cast<std::uint64_t>(std::count_if(
      table.begin(), table.end(), [](const auto& entry) { return entry.second.state == ReplayState::Completed; }));
  const JsonObject* members = results.if_object();
  // The short circuit guards the null pointer. With distinct keys, equal counts and no foreign key
  // mean that the results name exactly the completed nodes.
  if (members == nullptr || members->size() != completed ||
      outcome_predicates::any_key_not_completed(*members, table)) {
    return undetermined(UndeterminedReason::InvalidOutputEvidence);
  }
  // The table has node_count entries, by now all Completed or Skipped, so the difference is the
  // skipped count and cannot wrap: 5 nodes with 4 completed leave 1.
  return {MonitorOutcome::Completed{results, completed, node_count - completed}};
}

MonitorOutcome decide_by_terminal(const MonitorEvent& terminal, const std::vector<MonitorEvent>& events,
                                  const NodeReplayTable& table, std::size_t node_count) {
  // A failure carries a reason text and no node id, so there is nothing to look up in the table.
  if (const auto* e = std::get_if<ev::PlanFailed>(&terminal.value)) return {MonitorOutcome::Failed{e->reason}};
  if (const auto* e = std::get_if<ev::PlanRefused>(&terminal.value)) {
    // The node must be in the plan but in no particular state, as a refusal can come before
    // NodeStarted.
    if (!table.contains(e->reason.node_id)) return undetermined(UndeterminedReason::InvalidNodeEvidence);
    return {MonitorOutcome::Refused{e->reason}};
  }
  if (const auto* e = std::get_if<ev::PlanHeld>(&terminal.value)) {
    if (!table.contains(e->reason.node_id())) return undetermined(UndeterminedReason::InvalidNodeEvidence);
    return {MonitorOutcome::Held{e->reason}};
  }
  // std::get throws on any other kind, so a new terminal event needs its own branch above.
  return completed_outcome(events, table, std::get<ev::PlanCompleted>(terminal.value).results, node_count);
}

Json held_reason_json(const HeldReason& reason) {
  JsonObject o;
  o.insert("code", Json(reason.code()));
  o.insert("node_id", Json(reason.node_id()));
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, HeldReason::ExecutionUnresolved>) {
          o.insert("reason", Json(node_failure_kind_wire_name(v.reason)));
        } else if constexpr (std::is_same_v<V, HeldReason::RecoveryNotApplied>) {
          o.insert("cycle", Json(std::uint64_t{v.cycle}));
          o.insert("action_count", Json(v.action_count));
        } else {
          // Taken by the kinds that have an action_kind; a new kind without that member fails to
          // compile here.
          o.insert("action_kind", Json(v.action_kind));
          if constexpr (std::is_same_v<V, HeldReason::RecoveryRefusedByEffect>) {
            o.insert("effect", Json(recovery_effect_name(v.effect)));
          }
        }
      },
      reason.value);
  return Json(std::move(o));
}

}  // namespace

std::string_view undetermined_reason_name(UndeterminedReason reason) {
  // The index is unchecked: reason must be one of the declared enumerators.
  return kUndeterminedNames[static_cast<std::size_t>(reason)];
}

namespace outcome_predicates {

bool any_unlisted_recovery(std::span<const MonitorEvent> events, std::span<const std::uint32_t> applied_cycles) {
  // events is a span passed by value, so the cursor advances on this function's copy and the
  // caller's view is unchanged.
  return any_unlisted_recovery_from(events, applied_cycles);
}

bool any_unlisted_recovery_from(std::span<const MonitorEvent>& remaining,
                                std::span<const std::uint32_t> applied_cycles) {
  const auto unlisted = std::find_if(remaining.begin(), remaining.end(), [&](const MonitorEvent& event) {
    const auto* e = std::get_if<ev::RecoveryProposed>(&event.value);
    return e && std::find(applied_cycles.begin(), applied_cycles.end(), e->cycle) == applied_cycles.end();
  });
  const bool found = unlisted != remaining.end();
  // Steps past the event that decided, or a repeated call would find it again: a hit at index 2 of
  // 5 leaves 2 events, no hit leaves none.
  remaining = remaining.subspan(static_cast<std::size_t>(unlisted - remaining.begin()) + (found ? 1 : 0));
  return found;
}

// Pending, Running and Failed all count as not done. An empty table gives false, but outcome() has
// already turned away an empty plan.
bool any_state_outside_done(const NodeReplayTable& table) {
  return std::any_of(table.begin(), table.end(), [](const auto& entry) {
    return entry.second.state != ReplayState::Completed && entry.second.state != ReplayState::Skipped;
  });
}

// Empty results give false, so a missing output goes unnoticed here; completed_outcome() compares
// the counts for that.
bool any_key_not_completed(const JsonObject& results, const NodeReplayTable& table) {
  return std::any_of(results.begin(), results.end(), [&](const auto& member) {
    const auto it = table.find(member.first);
    return it == table.end() || it->second.state != ReplayState::Completed;
  });
}

}  // namespace outcome_predicates

std::string_view MonitorOutcome::status() const {
  static constexpr std::array<std::string_view, 5> kStatus = {"completed", "failed", "refused", "held",
                                                              "undetermined"};
  // index() follows the variant's declaration order, so kStatus must list the names in that same
  // order.
  return kStatus[value.index()];
}

Json MonitorOutcome::to_json() const {
  JsonObject o;
  o.insert("status", Json(status()));
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Completed>) {
          o.insert("results", v.results);
          o.insert("completed_nodes", Json(v.completed_nodes));
          o.insert("skipped_nodes", Json(v.skipped_nodes));
        } else if constexpr (std::is_same_v<V, Failed>) {
          o.insert("reason", Json(v.reason));
        } else if constexpr (std::is_same_v<V, Refused>) {
          o.insert("reason", Json(JsonObject{{"code", Json(refusal_code_name(v.reason.code))},
                                             {"node_id", Json(v.reason.node_id)}}));
        } else if constexpr (std::is_same_v<V, Held>) {
          o.insert("reason", held_reason_json(v.reason));
        } else {
          o.insert("reason", Json(undetermined_reason_name(v.reason)));
        }
      },
      value);
  return Json(std::move(o));
}

// Writes the members of to_json() by a separate route, so a change to a branch in one belongs in
// the other too.
std::string MonitorOutcome::to_json_text() const {
  std::string out;
  JsonOut o(out);
  o.text("status", status());
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Completed>) {
          o.key("results");
          core::json::write(out, v.results);
          o.unsigned_number("completed_nodes", v.completed_nodes);
          o.unsigned_number("skipped_nodes", v.skipped_nodes);
        } else if constexpr (std::is_same_v<V, Failed>) {
          o.text("reason", v.reason);
        } else if constexpr (std::is_same_v<V, Refused>) {
          o.key("reason");
          // r appends to the same string as o, so it has to be closed before o goes on.
          JsonOut r(out);
          r.text("code", refusal_code_name(v.reason.code));
          r.text("node_id", v.reason.node_id);
          r.close();
        } else if constexpr (std::is_same_v<V, Held>) {
          o.key("reason");
          write_json(out, v.reason);
        } else {
          o.text("reason", undetermined_reason_name(v.reason));
        }
      },
      value);
  o.close();
  return out;
}

MonitorResult::MonitorResult(ComposedPlan plan, std::vector<MonitorEvent> events, std::optional<std::string> error,
                             std::uint32_t recovery_cycles)
    : plan_(std::move(plan)), events_(std::move(events)), error_(std::move(error)), recovery_cycles_(recovery_cycles) {
  // Runs in the body because outcome() reads plan_ and events_, which must be in place by then.
  // error_ plays no part in the flag.
  success_ = outcome().is_completed();
}

MonitorOutcome MonitorResult::outcome() const {
  // Tested before the log, so an empty plan gives EmptyPlan whatever was logged.
  if (plan_.nodes.empty()) return undetermined(UndeterminedReason::EmptyPlan);
  switch (check_terminal(events_)) {
    case TerminalCheck::Missing: return undetermined(UndeterminedReason::MissingTerminal);
    case TerminalCheck::Conflicting: return undetermined(UndeterminedReason::ConflictingTerminals);
    case TerminalCheck::Ok: break;
  }
  auto table = build_replay_table(plan_);
  // Duplicate plan ids, unknown event ids and illegal moves all share this reason. The first test
  // keeps an empty optional from being dereferenced.
  if (!table || !replay(events_, *table)) return undetermined(UndeterminedReason::InvalidNodeEvidence);
  // TerminalCheck::Ok guarantees that back() exists and is the terminal event.
  return decide_by_terminal(events_.back(), events_, *table, plan_.nodes.size());
}

std::string MonitorResult::repr() const {
  // The flag is spelled out because fmt would print a bool in lower case.
  return fmt::format("OrchMonitorResult(success={}, events={}, recovery_cycles={})", success_ ? "True" : "False",
                     events_.size(), recovery_cycles_);
}

}  // namespace verided::pellix::agents
