/*
 * Writes a governance snapshot as one JSON object, either alone through to_json or appended to
 * text already being built.
 */
#include "pellix/agents/records/governance_snapshot.hpp"

#include "pellix/agents/records/internal/write_record.hpp"

namespace verided::pellix::agents {

void write_json(std::string& out, const GovernanceSnapshot& s) {
  using records::write_member;
  // write_member omits the comma only right after '{', so the brace goes first. The members are
  // listed by hand, since the snapshot has no json_record(); a new field needs its own line here.
  out += '{';
  write_member(out, "budget_remaining_pct", s.budget_remaining_pct);
  write_member(out, "budget_consumed_microdollars", s.budget_consumed_microdollars);
  write_member(out, "plan_progress_pct", s.plan_progress_pct);
  write_member(out, "nodes_completed", s.nodes_completed);
  write_member(out, "nodes_total", s.nodes_total);
  write_member(out, "held_actions_count", s.held_actions_count);
  write_member(out, "active_agents_count", s.active_agents_count);
  write_member(out, "cascade_events_count", s.cascade_events_count);
  out += '}';
}

std::string GovernanceSnapshot::to_json() const { return records::to_text(*this); }

}  // namespace verided::pellix::agents
