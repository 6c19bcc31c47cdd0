// Where a governed plan run stands: budget left and spent, progress, and the counts of held
// actions, active agents and cascade events. Written into the governance context a node's
// agent sees; never read back. The writer emits the values as given (no clamping).
#pragma once

#include <cstdint>
#include <string>

namespace verided::pellix::agents {

struct GovernanceSnapshot {
  double budget_remaining_pct = 100.0;
  std::uint64_t budget_consumed_microdollars = 0;
  double plan_progress_pct = 0.0;
  std::uint64_t nodes_completed = 0;
  std::uint64_t nodes_total = 0;
  std::uint64_t held_actions_count = 0;
  std::uint64_t active_agents_count = 0;
  std::uint64_t cascade_events_count = 0;

  // The eight members in order; a non-finite percentage is written as null.
  std::string to_json() const;
  friend bool operator==(const GovernanceSnapshot&, const GovernanceSnapshot&) = default;
};

// Appends the snapshot's object, for the value of a member of an enclosing object.
void write_json(std::string& out, const GovernanceSnapshot& snapshot);

}  // namespace verided::pellix::agents
