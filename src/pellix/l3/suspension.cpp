/*
 * Turns suspension reasons and records into JSON text and back, and captures a record from a plan.
 * The write_json overloads append to the caller's string and nest, the record writer calling the
 * reason writer; to_json hands them an empty string. Reading goes through core::json::read and the
 * json_record tables, with the tagged reason handled by the reader defined here. Writers and
 * tables spell the member names separately, so a name changed on one side must change on the other
 * for text to survive a round trip.
 */
#include "pellix/l3/suspension.hpp"

#include <algorithm>
#include <array>

#include "core/json/writer.hpp"
#include "pellix/l3/internal/json_out.hpp"
#include "pellix/l3/plan.hpp"

namespace verided::core::json {

// The member name passed here has to match the one write_json puts first, or written reasons could
// not be read back.
bool FieldReader<pellix::l3::SuspensionReason>::read(Reader& r, pellix::l3::SuspensionReason& out) {
  return read_internally_tagged(r, out.value, "kind", "internally tagged enum SuspensionReason");
}

}  // namespace verided::core::json

namespace verided::pellix::l3 {

using detail::key;

void write_json(std::string& out, const SuspensionReason& reason) {
  out += '{';
  // One generic lambda serves all alternatives. The tests inside must be if constexpr, because
  // each body names members that the other alternatives lack and would not compile for them.
  std::visit(
      [&]<class Alt>(const Alt& alt) {
        key(out, "kind");
        core::json::write_string(out, Alt::kTag);
        if constexpr (std::is_same_v<Alt, SuspensionReason::HumanApprovalGate>) {
          key(out, "held_node");
          core::json::write_string(out, alt.held_node);
          key(out, "reason");
          core::json::write_string(out, alt.reason);
        } else if constexpr (std::is_same_v<Alt, SuspensionReason::CircuitBreakerTripped>) {
          key(out, "breaker_id");
          core::json::write_string(out, alt.breaker_id);
          key(out, "triggering_node");
          core::json::write_string(out, alt.triggering_node);
        } else if constexpr (std::is_same_v<Alt, SuspensionReason::BudgetExceeded>) {
          key(out, "dimension");
          core::json::write_string(out, alt.dimension);
          key(out, "usage_pct");
          detail::write_number(out, alt.usage_pct);
          key(out, "triggering_node");
          core::json::write_string(out, alt.triggering_node);
        } else {
          // Takes whichever alternative is not named above, which is ExplicitCancellation. A new
          // alternative needs its own branch: without one it either fails to compile here or, if
          // it has these two members, loses its other fields.
          key(out, "reason");
          core::json::write_string(out, alt.reason);
          key(out, "resume_hint");
          core::json::write_string(out, alt.resume_hint);
        }
      },
      reason.value);
  out += '}';
}

void write_json(std::string& out, const SuspensionRecord& record) {
  out += '{';
  key(out, "reason");
  write_json(out, record.reason);
  key(out, "suspended_at");
  detail::write_time(out, record.suspended_at);
  key(out, "running_nodes");
  detail::write_strings(out, record.running_nodes);
  key(out, "ready_nodes");
  detail::write_strings(out, record.ready_nodes);
  key(out, "pending_nodes");
  detail::write_strings(out, record.pending_nodes);
  key(out, "resume_context");
  // An absent context is written as null, so the member appears in the text of every record. A
  // context that holds JSON null gives the same text and therefore comes back from from_json as
  // absent.
  if (record.resume_context) {
    core::json::write(out, *record.resume_context);
  } else {
    out += "null";
  }
  out += '}';
}

std::string SuspensionReason::to_json() const {
  std::string out;
  write_json(out, *this);
  return out;
}

Result<SuspensionReason, core::json::Error> SuspensionReason::from_json(std::string_view text) {
  return core::json::read<SuspensionReason>(text);
}

std::string SuspensionRecord::to_json() const {
  std::string out;
  write_json(out, *this);
  return out;
}

Result<SuspensionRecord, core::json::Error> SuspensionRecord::from_json(std::string_view text) {
  auto record = core::json::read<SuspensionRecord>(text);
  // A null context reads as an absent one.
  if (record && record->resume_context && record->resume_context->is_null()) record->resume_context.reset();
  return record;
}

// Nodes in a state other than these three are left out. With b and a Running, c Ready and d in
// some other state, the lists become [a, b], [c] and [].
SuspensionRecord SuspensionRecord::from_plan(SuspensionReason reason, const Plan& plan) {
  SuspensionRecord record;
  record.reason = std::move(reason);
  for (const auto& [id, node] : plan.nodes) {
    const auto& state = node.state.value;
    if (std::holds_alternative<PlanNodeState::Running>(state)) {
      record.running_nodes.push_back(id);
    } else if (std::holds_alternative<PlanNodeState::Ready>(state)) {
      record.ready_nodes.push_back(id);
    } else if (std::holds_alternative<PlanNodeState::Pending>(state)) {
      record.pending_nodes.push_back(id);
    }
  }
  // Sorting makes the lists independent of the order in which plan.nodes is walked. Record
  // equality compares the vectors element by element, so the same ids in another order would count
  // as a difference.
  std::sort(record.running_nodes.begin(), record.running_nodes.end());
  std::sort(record.ready_nodes.begin(), record.ready_nodes.end());
  std::sort(record.pending_nodes.begin(), record.pending_nodes.end());
  record.suspended_at = detail::now_utc();
  return record;
}

}  // namespace verided::pellix::l3
