// VacancyManager: the agents known to be orphans (their parent ended while they still hang
// below it) and the log of remediations applied to them, one event each. It decides no
// remediation itself: the orphan sweep feeds it candidates from the agent lifecycle, freezes
// each new orphan and records the event here. The log is never trimmed.
//
// Thread-safe: known orphans sit in a sharded map (one lock per shard), events behind one
// reader-writer lock; queries answer copies.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "core/sharded_map.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace verided::pellix::agents::governance {

enum class OrphanType : std::uint8_t { ParentTerminated, ParentFailed, ParentUnreachable };

// "parent_terminated", "parent_failed", "parent_unreachable".
std::string_view wire_name(OrphanType type);

class VacancyAction {
 public:
  enum class Kind : std::uint8_t { CascadeTerminated, Reassigned, Frozen };

  static VacancyAction cascade_terminated() { return VacancyAction(Kind::CascadeTerminated, {}); }
  static VacancyAction reassigned(const core::Uuid& new_parent) {
    return VacancyAction(Kind::Reassigned, new_parent);
  }
  static VacancyAction frozen() { return VacancyAction(Kind::Frozen, {}); }

  Kind kind() const { return kind_; }
  // The new parent of Reassigned; nil for the others.
  const core::Uuid& new_parent() const { return new_parent_; }
  // "cascade_terminated", "reassigned", "frozen".
  std::string_view wire_name() const;

  friend bool operator==(const VacancyAction&, const VacancyAction&) = default;

 private:
  VacancyAction(Kind kind, core::Uuid new_parent) : kind_(kind), new_parent_(new_parent) {}
  Kind kind_;
  core::Uuid new_parent_;
};

struct VacancyEvent {
  core::Uuid id;
  core::Uuid orphaned_agent_id;
  core::UtcNanos timestamp{};
  VacancyAction action = VacancyAction::frozen();
  OrphanType orphan_type = OrphanType::ParentTerminated;
  std::optional<core::Uuid> parent_id;
  friend bool operator==(const VacancyEvent&, const VacancyEvent&) = default;
};

// An agent to judge: its parent, and whether that parent has ended (its lifecycle record
// is gone or in a terminal state).
struct OrphanCandidate {
  core::Uuid agent_id;
  std::optional<core::Uuid> parent_id;
  bool parent_ended = false;
};

class VacancyManager {
 public:
  VacancyManager() = default;
  VacancyManager(const VacancyManager&) = delete;
  VacancyManager& operator=(const VacancyManager&) = delete;

  // The candidates that are new orphans (a parent that ended), in candidate order; each is
  // remembered, so a later detection passes over it, also one running at the same time.
  std::vector<core::Uuid> detect_orphans(const std::vector<OrphanCandidate>& candidates);
  bool is_known_orphan(const core::Uuid& agent_id) const;

  // Appends an event with a fresh random id stamped now and answers it.
  VacancyEvent record_event(const core::Uuid& orphaned_agent_id,
                            std::optional<core::Uuid> parent_id, OrphanType orphan_type,
                            VacancyAction action);
  std::vector<VacancyEvent> events() const;

 private:
  core::ShardedMap<bool> known_orphans_;
  mutable std::shared_mutex events_mu_;
  std::vector<VacancyEvent> events_;
};

}  // namespace verided::pellix::agents::governance
