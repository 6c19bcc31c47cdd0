/*
 * Finds agents whose parent has ended and keeps a log of what was done about them. detect_orphans
 * registers each find in a map of known orphans, which is_known_orphan consults. record_event
 * writes only to the event log, under its own lock, so logging an event does not make an agent a
 * known orphan, and detection logs no event.
 */
#include "pellix/agents/governance/vacancy.hpp"

#include <array>
#include <mutex>
#include <string>
#include <utility>

#include "pellix/agents/governance/governance_support.hpp"

namespace verided::pellix::agents::governance {

std::string_view wire_name(OrphanType type) {
  static constexpr std::array<std::string_view, 3> kNames = {"parent_terminated", "parent_failed",
                                                             "parent_unreachable"};
  return kNames[static_cast<std::size_t>(type)];
}

std::string_view VacancyAction::wire_name() const {
  static constexpr std::array<std::string_view, 3> kNames = {"cascade_terminated", "reassigned",
                                                             "frozen"};
  return kNames[static_cast<std::size_t>(kind_)];
}

std::vector<core::Uuid> VacancyManager::detect_orphans(
    const std::vector<OrphanCandidate>& candidates) {
  std::vector<core::Uuid> found;
  for (const OrphanCandidate& c : candidates) {
    // Both are needed: a candidate without a parent is no orphan, whatever its parent_ended flag
    // says.
    if (!c.parent_id || !c.parent_ended) continue;
    // The check and the registration are one step under the shard's write lock, so
    // detections running at once report each orphan once.
    const bool fresh = known_orphans_.upsert(agent_key(c.agent_id), [](bool& known) { return !std::exchange(known, true); });
    // An agent listed twice, or found by an earlier call, is left out, so the result holds new
    // orphans only.
    if (fresh) found.push_back(c.agent_id);
  }
  return found;
}

bool VacancyManager::is_known_orphan(const core::Uuid& agent_id) const {
  // Presence of the key is enough, because detection sets the flag to true whenever it adds an
  // entry.
  return known_orphans_.read(agent_key(agent_id), [](const bool* flag) { return flag != nullptr; });
}

VacancyEvent VacancyManager::record_event(const core::Uuid& orphaned_agent_id,
                                          std::optional<core::Uuid> parent_id,
                                          OrphanType orphan_type, VacancyAction action) {
  VacancyEvent event{core::Uuid::new_v4(), orphaned_agent_id, utc_now(), action,
                     orphan_type,          parent_id};
  std::unique_lock lock(events_mu_);
  events_.push_back(event);
  return event;
}

std::vector<VacancyEvent> VacancyManager::events() const {
  std::shared_lock lock(events_mu_);
  return events_;
}

}  // namespace verided::pellix::agents::governance
